# Interrupt masking nests; on_next_reset takes only RunMode members;
# delay_us converts its argument as an int.
import microcontroller

microcontroller.disable_interrupts()
microcontroller.disable_interrupts()
microcontroller.enable_interrupts()
print("still masked, nested")
microcontroller.enable_interrupts()
print("unmasked")

for mode in (microcontroller.RunMode.NORMAL, microcontroller.RunMode.UF2, microcontroller.RunMode.BOOTLOADER,
             microcontroller.RunMode.SAFE_MODE):
    print(microcontroller.on_next_reset(mode))
for bad in (5, None, microcontroller.ResetReason.SOFTWARE, microcontroller.RunMode):
    try:
        microcontroller.on_next_reset(bad)
    except ValueError as e:
        print("ValueError", e)

print(microcontroller.delay_us(10), microcontroller.delay_us(True))
for bad in (1.5, "10"):
    try:
        microcontroller.delay_us(bad)
    except TypeError as e:
        print("TypeError", e)
try:
    microcontroller.delay_us()
except TypeError:
    print("TypeError arity")

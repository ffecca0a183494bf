"""microcontroller.nvm keeps its bytes across a restart of the simulator and
across warm resets (microcontroller.reset(), and the reboot an unmatched
enable_interrupts() causes), and writes reach the flash image at the
partition's place (offset 0x180000) as NOR flash takes them: whole erase
pages rewritten, neighbours kept.

Usage: nvm_persist_test.py path/to/kestrun-sim
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SIM = None
NVM_OFFSET = 0x180000
NVM_SIZE = 4096


class NvmPersist(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ks-nvm-")
        self.flash = os.path.join(self.dir, "flash.bin")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_py(self, source):
        path = os.path.join(self.dir, "prog.py")
        with open(path, "w") as f:
            f.write(source)
        p = subprocess.run([SIM, "--run", path, "--flash", self.flash, "--log", os.path.join(self.dir, "kernel.log")],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        return p.stdout

    def image_nvm(self):
        with open(self.flash, "rb") as f:
            f.seek(NVM_OFFSET)
            return f.read(NVM_SIZE)

    def test_bytes_survive_a_restart(self):
        self.run_py("import microcontroller\n"
                    "microcontroller.nvm[4095] = 7\n"
                    "microcontroller.nvm[10:20] = bytes(range(10))\n"
                    "microcontroller.nvm[0] = 0\n")
        image = self.image_nvm()
        self.assertEqual(image[4095], 7)
        self.assertEqual(image[10:20], bytes(range(10)))
        self.assertEqual(image[0], 0)
        # everything else is still erased flash
        self.assertEqual(image[1:10] + image[20:4095], b"\xff" * (4095 - 11))
        out = self.run_py("import microcontroller\n"
                          "m = microcontroller.nvm\n"
                          "print(m[4095], list(m[10:20]), m[0], m[1])\n"
                          "m[0] = 0xff\n"   # setting bits back needs the erase
                          "print(m[0])\n")
        self.assertEqual(out, "7 [0, 1, 2, 3, 4, 5, 6, 7, 8, 9] 0 255\n255\n")
        self.assertEqual(self.image_nvm()[0], 0xFF)

    def test_bytes_survive_a_warm_reset(self):
        # microcontroller.reset() reboots the board, which runs the program
        # again; the count in nvm ends the chain.
        self.run_py("import microcontroller\nmicrocontroller.nvm[0] = 0\n")
        out = self.run_py("import microcontroller\n"
                          "m = microcontroller.nvm\n"
                          "n = m[0]\n"
                          "print('boot', n)\n"
                          "if n < 2:\n"
                          "    m[0] = n + 1\n"
                          "    microcontroller.reset()\n"
                          "    print('reset returned')\n")
        self.assertEqual(out, "boot 0\nboot 1\nboot 2\n")

    def test_unmatched_enable_interrupts_reboots(self):
        # The host runner has no safe mode: the reason the reset leaves in
        # the saved word does not stop it, and it runs the program again.
        self.run_py("import microcontroller\nmicrocontroller.nvm[0] = 0\n")
        out = self.run_py("import microcontroller\n"
                          "m = microcontroller.nvm\n"
                          "if m[0] == 0:\n"
                          "    m[0] = 1\n"
                          "    microcontroller.disable_interrupts()\n"
                          "    microcontroller.enable_interrupts()\n"
                          "    microcontroller.enable_interrupts()\n"
                          "    print('no reboot')\n"
                          "else:\n"
                          "    print('rebooted', m[0])\n")
        self.assertEqual(out, "rebooted 1\n")


if __name__ == "__main__":
    SIM = sys.argv.pop(1)
    unittest.main()

// Extra built-in interned strings: texts that the sources name by their
// mangled OM_QSTR_ spelling because they are not identifiers, or that must be
// interned although no source names them. Read by tools/gen_qstr.py only;
// never included. One Q("text") per line, C escapes allowed.

Q("<stdin>")
Q("<string>")
Q("pystack exhausted")
Q("{:#b}")
Q("%#o")
Q("%#x")
Q("brenlow_bus_device.i2c_device")
Q("brenlow_bus_device.spi_device")

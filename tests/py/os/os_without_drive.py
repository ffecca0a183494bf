# os and storage with no drive mounted: the tree root still answers (its
# listing and changes say there is no device), every
# other path has no filesystem, and the refused storage operations raise.
import os, storage

def err(f, *args, **kw):
    try:
        f(*args, **kw)
    except OSError as e:
        return "OSError " + str(e.args[0])
    except Exception as e:
        return type(e).__name__
    return "no error"

print(os.getcwd(), os.sep)
print(os.stat("/"))
print(os.statvfs("/"))
for name, args in (("mkdir", ("/",)), ("stat", ("/x",)), ("listdir", ("/",)), ("remove", ("/",)),
                   ("rmdir", ("/a",)), ("rename", ("/a", "/b")), ("chdir", ("/lib",))):
    print(name, args, err(getattr(os, name), *args))
print(os.getcwd())
os.chdir("/")
print(os.getcwd())
print(os.getenv("KESTRUN_WIFI_SSID"), os.getenv("NOPE", 3))
r = os.urandom(12)
print(type(r).__name__, len(r), os.urandom(0))
print(err(os.urandom, -1))
u = os.uname()
print(u.sysname, u.nodename, u.machine, u.release == u[2], u.version[:len(u.release) + 4] == u.release + " on ", len(u.version) - len(u.release))
print(err(storage.getmount, "/"), err(storage.umount, "/"), err(storage.remount, "/", False))
print(err(storage.mount, 3, "/x"), err(storage.mount, "/x", "/"))
for f in (storage.disable_usb_drive, storage.enable_usb_drive, storage.unsafe_disable_usb_drive):
    print(err(f))
print(err(storage.erase_filesystem, extended=True), err(storage.erase_filesystem, True))
print(storage.VfsFat.__name__, os.unlink is os.remove)

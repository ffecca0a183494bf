# supervisor.set_next_code_file checks its arguments: text or None for the
# file name and the working directory (TypeError naming the argument), an
# existing file (ValueError) and an existing working directory (ValueError
# naming it). Good requests return None.
import supervisor

def attempt(label, *args, **kwargs):
    try:
        print(label, supervisor.set_next_code_file(*args, **kwargs))
    except (TypeError, ValueError) as e:
        print(label, type(e).__name__, e)

cases = (
    ("int name", (3,), {}),
    ("bytes name", (b"other.py",), {}),
    ("int dir", ("other.py",), {"working_directory": 5}),
    ("missing file", ("absent.py",), {}),
    ("missing dir", ("other.py",), {"working_directory": "/nowhere"}),
    ("relative in dir", ("inner.py",), {"working_directory": "/sub"}),
    ("relative outside dir", ("other.py",), {"working_directory": "/sub"}),
    ("absolute with dir", ("/other.py",), {"working_directory": "/sub"}),
    ("plain", ("other.py",), {}),
    ("all options", ("/sub/inner.py",), {"reload_on_success": True, "reload_on_error": True,
        "sticky_on_success": True, "sticky_on_error": True, "sticky_on_reload": True}),
    ("none clears", (None,), {}),
    ("none with option", (None,), {"sticky_on_reload": True}),
    ("option positional", ("other.py", None), {}),
    ("unknown keyword", ("other.py",), {"sticky": True}),
    ("no name", (), {}),
)
for label, args, kwargs in cases:
    attempt(label, *args, **kwargs)

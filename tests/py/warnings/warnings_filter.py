# warnings.warn under the one filter setting simplefilter chooses: printed
# every time by default, raised in "error" mode, nothing in "ignore" mode.
import warnings

class MyWarning(Warning):
    pass

warnings.warn("x")
warnings.warn("x")
warnings.warn("careful", Warning)
warnings.warn("mine", MyWarning)
warnings.warn("subclass of a subclass", type("Deeper", (MyWarning,), {}))
warnings.warn(b"bytes text")
for call in ['warnings.warn("x", ValueError)', 'warnings.warn("x", 5)', 'warnings.warn("x", MyWarning())',
             'warnings.warn(5)', 'warnings.warn()', 'warnings.simplefilter("once")', 'warnings.simplefilter("default")',
             'warnings.simplefilter(1)']:
    try:
        eval(call)
        print(call, '-> no error')
    except Exception as e:
        print(call, '->', type(e).__name__, e)

warnings.simplefilter("error")
for category in (Warning, MyWarning):
    try:
        warnings.warn("now an error", category)
    except Warning as e:
        print(type(e).__name__, e.args, type(e) is category)
warnings.simplefilter("ignore")
warnings.warn("not shown")
print("ignored")
warnings.simplefilter("always")
warnings.warn("shown again")
print(sorted(k for k in dir(warnings) if not k.startswith("_")))

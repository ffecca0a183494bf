# json is an extensible built-in: a json.py on the search path is imported
# in its place; with an empty path the built-in one is found again.
import sys
import json
print(json.dumps([1]), json.__file__)
del sys.modules['json']
sys.path = []
import json
print(json.dumps([1]), hasattr(json, '__file__'))

# A package whose __init__ reaches its own submodule twice over.
from . import c
from .c import val
print('pkg init:', __name__, c.__name__, val)

import a.b as c
from ..m import (x, y as z,)
from . import *
global p
nonlocal q
assert x, 'm'

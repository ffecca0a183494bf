# A plain module inside a package: one dot names the package q.
from . import c

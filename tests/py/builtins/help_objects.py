# help(obj) for objects of this program: the object in str kind, its type's
# name, then the entries of the type's locals dict (the class's own when obj
# is a class).
class Point:
    dims = 2
    origin = (0, 0)
help(Point)
class Tag(list):
    kind = 'tag'
help(Tag([1, 'a']))
help(Tag)
# only the interned text 'modules' itself lists the modules; an equal str
# of another type is an object like any other
class Name(str):
    pass
n = Name('modules')
print(n == 'modules')
help(n)
help(None)

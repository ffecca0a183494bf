# An exception whose __str__ raises: printing it ends, with a note in place
# of its text, whether it is printed by the program or as an uncaught
# exception (here as the context of another).
class X(Exception):
    def __str__(self):
        return 1 / 0

try:
    raise X('a')
except X as e:
    try:
        print(e)
    except ZeroDivisionError:
        print('print(e): ZeroDivisionError')
    try:
        str(e)
    except ZeroDivisionError:
        print('str(e): ZeroDivisionError')

print('uncaught next')
try:
    raise X
except X:
    raise ValueError('second')

# localtime, mktime and struct_time: the calendar fields, their range and
# the argument rules.
import time

# (seconds, expected fields)
cases = [
    (946684800, (2000, 1, 1, 0, 0, 0, 5, 1, -1)),
    (951782400, (2000, 2, 29, 0, 0, 0, 1, 60, -1)),   # leap day
    (978307199, (2000, 12, 31, 23, 59, 59, 6, 366, -1)),
    (1700000000, (2023, 11, 14, 22, 13, 20, 1, 318, -1)),
    (2147483647, (2038, 1, 19, 3, 14, 7, 1, 19, -1)),
]
for secs, fields in cases:
    t = time.localtime(secs)
    print(secs, tuple(t) == fields, t.tm_year, t.tm_yday, t.tm_wday)
    print(time.mktime(t) == secs, time.mktime(fields) == secs)

t = time.localtime(946684800)
print(t)
print(type(t).__name__, len(t), t[0], t[-1], t.tm_isdst)
print(time.localtime(1073741824.0) == time.localtime(1073741824))   # a float is converted

# Out-of-range fields carry into the next field.
print(time.mktime((2000, 1, 1, 0, 0, 60, 0, 0, 0)), time.mktime((2000, 13, 1, 0, 0, 0, 0, 0, 0)))
print(time.mktime((2000, 3, 0, 0, 0, 0, 0, 0, 0)) == time.mktime((2000, 2, 29, 0, 0, 0, 0, 0, 0)))

s = time.struct_time([2001, 2, 3, 4, 5, 6, 0, 34, 0])
print(s.tm_mon, s.tm_sec, s == (2001, 2, 3, 4, 5, 6, 0, 34, 0), s.count(0))
print(time.struct_time((1, 2, 3, 4, 5, 6, 7, 8, 9)))

def fails(f, *args):
    try:
        f(*args)
        print("no error")
    except Exception as e:
        print(type(e).__name__, e)

fails(time.localtime, 946684799)
fails(time.localtime, -1)
fails(time.localtime, 900000000.0)
fails(time.mktime, (1999, 1, 1, 0, 0, 0, 0, 1, -1))
fails(time.mktime, [2000, 1, 1, 0, 0, 0, 0, 1, -1])
fails(time.mktime, (2000, 1, 1, 0, 0, 0, 0, 1))
fails(time.mktime, 946684800)
fails(time.struct_time, (1, 2, 3))
fails(time.struct_time, list(range(10)))
fails(setattr, s, "tm_year", 2002)

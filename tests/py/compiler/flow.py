# Loops, handlers and the jumps between them, as the compiler lays them out.
def counted():
    out = []
    for i in range(3):
        out.append(i)
    for i in range(10, 0, -3):
        out.append(i)
    n, m = 2, 5
    for i in range(n, m):
        out.append(i)
    for i in range(5):
        if i == 2:
            break
    else:
        out.append("no")
    out.append(i)
    for i in range(2):
        pass
    else:
        out.append("else")
    return out


print(counted())


def through_finally():
    out = []
    for i in range(5):
        try:
            if i == 1:
                continue
            if i == 3:
                break
            out.append(i)
        finally:
            out.append(-i)
    else:
        out.append("else")
    return out


print(through_finally())


def nested_handlers():
    try:
        try:
            raise KeyError(1)
        except ValueError:
            return "wrong"
        finally:
            print("inner finally")
    except KeyError:
        return "outer caught"
    else:
        return "else"


print(nested_handlers())


def return_from_loop():
    for x in [1, 2, 3]:
        try:
            return x
        finally:
            print("leaving", x)


print(return_from_loop())


def except_name_cleared():
    try:
        raise ValueError("m")
    except ValueError as e:
        print("caught", e)
    try:
        print(e)
    except NameError:
        print("e deleted")


except_name_cleared()


def while_forms():
    i = 0
    while True:
        i += 1
        if i > 3:
            break
    else:
        print("no")
    while i:
        i -= 1
        if i % 2:
            continue
        print("even", i)
    else:
        print("while else")
    while False:
        print("never")
    else:
        print("false else")


while_forms()


def chained(calls):
    def v(x):
        calls.append(x)
        return x
    return v(1) < v(2) < v(0) < v(9)


calls = []
print(chained(calls), calls)
print(1 < 2 < 3, 3 < 2 < 1, not 0 or 5 and 6, 0 and 1, None or 0)
print([x if x % 2 else -x for x in range(4)])

try:
    assert 1 == 1
    assert 0, "message"
except AssertionError as e:
    print("assert", e)

try:
    raise ValueError("a") from KeyError("b")
except ValueError as e:
    print(isinstance(e.__cause__, KeyError))

x = 3
del x
try:
    x
except NameError:
    print("deleted")

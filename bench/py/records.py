# Sorting records: objects and tuples sorted by a key function, by several
# keys and in reverse, plus max with a key. The list sort need not be
# stable, so every sort key here is unique.
class Employee:
    def __init__(self, ident, dept, salary, name):
        self.ident = ident
        self.dept = dept
        self.salary = salary
        self.name = name


def make_staff(n, seed):
    out = []
    x = seed
    for i in range(n):
        x = (x * 1103 + 12345) & 0xFFFFF
        out.append(Employee(i, x % 17, 1000 + x % 5000, 'e%d-%d' % (x % 9973, i)))
    return out


def work(rounds):
    acc = 0
    for r in range(rounds):
        staff = make_staff(600, r + 1)
        by_salary = sorted(staff, key=lambda e: e.salary * 4096 + e.ident)
        acc += by_salary[0].ident + by_salary[-1].ident
        by_dept = sorted(staff, key=lambda e: (e.dept, -e.salary, e.ident))
        acc += by_dept[r % 600].ident
        staff.sort(key=lambda e: e.name, reverse=True)
        acc += staff[7].ident
        rows = [(e.dept, e.name, e.salary) for e in staff]
        rows.sort()
        acc += rows[r % 600][2]
        acc += max(staff, key=lambda e: e.salary * 31 % 1009).ident
        acc &= 0xFFFFFFF
    return acc


print('records', work(500))

# Classes with properties and many small methods: getters and setters
# through property, methods calling methods, super() in an override,
# class methods, static methods and a dunder method or two.
class Account:
    fee = 2

    def __init__(self, owner, balance):
        self._owner = owner
        self._balance = balance
        self._history = 0

    @property
    def balance(self):
        return self._balance

    @balance.setter
    def balance(self, value):
        self._history += 1
        self._balance = value

    @property
    def owner(self):
        return self._owner

    def deposit(self, amount):
        self.balance = self.balance + amount
        return self

    def withdraw(self, amount):
        if amount + self.fee > self.balance:
            return False
        self.balance = self.balance - amount - self.fee
        return True

    def score(self):
        return self.balance % 97 + self._history

    @classmethod
    def opened(cls, owner):
        return cls(owner, 100)

    @staticmethod
    def rate(level):
        return level * 3 + 1


class Savings(Account):
    fee = 0

    def __init__(self, owner, balance, level):
        super().__init__(owner, balance)
        self.level = level

    def deposit(self, amount):
        super().deposit(amount + self.rate(self.level))
        return self

    def score(self):
        return super().score() * 2 + self.level

    def __lt__(self, other):
        return self.balance < other.balance


def run(rounds):
    accounts = [Account.opened(i) for i in range(40)]
    accounts += [Savings(i, 50, i % 4) for i in range(40)]
    acc = 0
    for r in range(rounds):
        for a in accounts:
            a.deposit(r % 13)
            if not a.withdraw(r % 17 + a.owner % 5):
                acc += 1
            acc += a.score()
        acc &= 0xFFFFFF
    best = accounts[40]
    for a in accounts[41:]:
        if best < a:
            best = a
    return acc, best.owner, sum(a.balance for a in accounts) & 0xFFFFFF


print('props', run(9000))

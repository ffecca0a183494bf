# Methods that have nothing to do hand back the receiver itself, and the
# empty results are the shared empty objects.
s = 'x' * 40
b = b'y' * 40
for name, got, want in [
    ('strip', s.strip(), s),
    ('lstrip set', s.lstrip('z'), s),
    ('center narrow', s.center(2), s),
    ('center equal', s.center(40), s),
    ('replace absent', s.replace('z', 'w'), s),
    ('replace count 0', s.replace('x', 'w', 0), s),
    ('replace longer old', s.replace('x' * 41, 'w'), s),
    ('empty left +', '' + s, s),
    ('empty right +', s + '', s),
    ('times 1', s * 1, s),
    ('bytes strip', b.strip(), b),
    ('bytes empty right +', b + b'', b),
    ('bytes replace absent', b.replace(b'z', b'w'), b),
    ('str of str', str(s), s),
]:
    print(name, got is want)
print('stripped empty', s.strip('x') is '', b.strip(b'y') is b'')
print('bytes() shared', bytes() is b''.strip(), bytes(0) is bytes())
print('partition miss', s.partition('z')[0] is s, s.rpartition('z')[2] is s)

# Removing, renaming and truncating entries that still have open files or
# listings. Handles follow their entry: a rename moves the handle with it, a
# removal leaves the handle working on the old content until it closes, and
# only then are its clusters freed. Afterwards the volume must be clean
# (the runner checks it with fsck.fat -n).
import os
import storage

def err(f, *args):
    try:
        f(*args)
    except OSError as e:
        return 'OSError ' + str(e.args[0])
    return 'ok'

def read(p):
    with open(p) as f:
        return f.read()

# (what, then the outcome) for each way an open handle meets its entry.
# remove while writing, then a new file takes the freed slot: the old
# handle's close must not write into it.
f = open('/a.txt', 'w'); f.write('abc')
print('remove writer', err(os.remove, '/a.txt'))
g = open('/g.txt', 'w'); g.write('important data'); g.close()
f.write('more'); f.close()
print('  ', read('/g.txt'), err(os.stat, '/a.txt'))

# rename while writing: the handle's close updates the new name.
f = open('/b.txt', 'w'); f.write('x' * 1500)
print('rename writer', err(os.rename, '/b.txt', '/c.txt'))
f.write('end'); f.close()
print('  ', len(read('/c.txt')), read('/c.txt')[-4:], err(os.stat, '/b.txt'))

# a file written and dropped unclosed, then renamed (the collector has not
# run: the handle is still open).
open('/p.txt', 'w').write('dropped')
print('rename dropped', err(os.rename, '/p.txt', '/q.txt'), read('/q.txt'), err(os.stat, '/p.txt'))

# rename onto a file that is open for reading: the reader keeps the old bytes.
with open('/old.txt', 'w') as f:
    f.write('old bytes')
r = open('/old.txt')
with open('/new.txt', 'w') as f:
    f.write('new bytes')
print('rename onto reader', err(os.rename, '/new.txt', '/old.txt'), r.read(), read('/old.txt'))
r.close()

# truncate ('w') a file that is open for reading.
r = open('/old.txt')
open('/old.txt', 'w').write('short')
print('truncate reader', r.read(), read('/old.txt'))
r.close()

# remove a file that is open for reading, then fill the freed space.
with open('/big.txt', 'w') as f:
    f.write('B' * 5000)
r = open('/big.txt')
print('remove reader', err(os.remove, '/big.txt'))
with open('/fill.txt', 'w') as f:
    f.write('F' * 5000)
got = r.read()
r.close()
print('  ', len(got), got.count('B'), read('/fill.txt').count('F'))

# a reader opened while a writer is open sees what was written so far; a
# second writer writes the first back and closes it.
w = open('/s.txt', 'w'); w.write('seen')
print('read while writing', read('/s.txt'))
a = open('/s.txt', 'a'); a.write(' twice')
print('   second writer', err(w.write, 'lost'), read('/s.txt'))
a.close()
w.close()

# appending through files dropped unclosed, many times over: each open for
# writing closes the dropped one before it.
for i in range(40):
    open('/log.txt', 'a').write('line %d\n' % i)
print('append dropped', len(read('/log.txt').splitlines()), read('/log.txt').splitlines()[-1])

# more files dropped unclosed than the table of open files holds: the
# collector closes them when the table is full.
for i in range(60):
    open('/many%d.txt' % (i % 3), 'w').write(str(i))
    open('/other%d.txt' % i, 'w').write(str(i))
print('many dropped', [read('/many%d.txt' % i) for i in range(3)], read('/other59.txt'))
for i in range(60):
    os.remove('/other%d.txt' % i)

# a directory with an open listing, and a directory holding an open file.
it = storage.getmount('/').ilistdir('/dir')
next(it)
os.remove('/dir/kept.txt')
print('rmdir listed', err(os.rmdir, '/dir'), list(it), err(os.stat, '/dir'))
os.mkdir('/d2')
f = open('/d2/in.txt', 'w'); f.write('inside')
print('rmdir parent', err(os.rmdir, '/d2'), err(os.rename, '/d2', '/d3'))
f.write('!'); f.close()
print('  ', read('/d3/in.txt'))

for p in ('/g.txt', '/c.txt', '/q.txt', '/old.txt', '/fill.txt', '/s.txt', '/d3/in.txt', '/log.txt',
          '/many0.txt', '/many1.txt', '/many2.txt'):
    os.remove(p)
os.rmdir('/d3')
print(sorted(os.listdir('/')))

# The os module on the drive: listings, stat, rename, remove/rmdir, the
# current directory and relative paths, mkdir, statvfs and utime.
import os

def err(f, *args):
    try:
        f(*args)
    except OSError as e:
        return 'OSError ' + str(e.args[0])
    except Exception as e:
        return type(e).__name__
    return 'no error'

print(sorted(os.listdir('/')))
print(sorted(os.listdir()) == sorted(os.listdir('/')), sorted(os.listdir('/docs')), os.listdir('/docs/sub'))
print(sorted(os.listdir(b'/docs')), os.listdir(b'/docs/sub/'), os.listdir('/docs/sub/'))
print(b'lib' in os.listdir(b'/'), 'lib' in os.listdir(b'/'))

# stat: a 10-tuple; directories 0x4000 with size 0, files 0x8000 with size.
st = os.stat('/ten.txt')
print(len(st), hex(st[0]), st[6], st[1:6], st[7] == st[8] == st[9])
print(hex(os.stat('/docs')[0]), os.stat('/docs')[6], hex(os.stat('/docs/')[0]), os.stat('/docs/three.txt')[6])
print(os.stat('/'), err(os.stat, '/nothing'), err(os.stat, '/docs/nothing/x'))

# rename: onto an existing file it replaces it; onto a directory it fails.
with open('/old.txt', 'w') as f:
    f.write('old contents')
os.rename('/old.txt', '/ten.txt')
print(open('/ten.txt').read(), os.stat('/ten.txt')[6], 'old.txt' in os.listdir('/'))
print(err(os.rename, '/ten.txt', '/docs'), open('/ten.txt').read())
print(err(os.rename, '/missing.txt', '/m2.txt'))
os.rename('/docs/three.txt', '/docs/sub/moved.txt')
print(sorted(os.listdir('/docs')), os.listdir('/docs/sub'))

# remove and rmdir each refuse the other kind; rmdir refuses a non-empty
# directory; unlink is remove.
print(err(os.remove, '/docs'), err(os.rmdir, '/ten.txt'), err(os.rmdir, '/docs'))
print(err(os.remove, '/missing.txt'), err(os.rmdir, '/missing'), os.unlink is os.remove)
os.remove('/docs/sub/moved.txt')
os.unlink('/docs/sub/empty.txt')
os.rmdir('/docs/sub')
print(os.listdir('/docs'))

# mkdir: the tree root and existing directories exist already.
print(err(os.mkdir, '/'), err(os.mkdir, '/lib'), err(os.mkdir, '/a/b'))
os.mkdir('/made')
os.mkdir('/made/inner/')
print(hex(os.stat('/made/inner')[0]), os.listdir('/made'))

# The current directory: relative paths for open, stat, listdir and mkdir.
os.chdir('lib')
print(os.getcwd())
print(sorted(os.listdir('..')) == sorted(os.listdir('/')), os.listdir('.'), os.listdir())
with open('rel.txt', 'w') as f:
    f.write('relative')
os.mkdir('sub')
print(os.listdir('/lib'), os.stat('rel.txt')[6], open('/lib/rel.txt').read())
os.chdir('sub')
print(os.getcwd(), os.listdir('../..') == os.listdir('/'), open('../rel.txt').read())
os.rename('../rel.txt', 'here.txt')
print(os.listdir('/lib/sub'), os.listdir('/lib'))
os.chdir('/made/inner/..')
print(os.getcwd(), os.listdir())
os.chdir('..')
print(os.getcwd(), os.listdir() == os.listdir('/'))
print(err(os.chdir, '/nothing'), os.getcwd())
os.chdir('/')
print(os.getcwd())

# statvfs: cluster-sized blocks; writing a file takes exactly its clusters.
v = os.statvfs('/')
print(len(v), v[0] == v[1], v[3] == v[4], v[3] < v[2], v[5:])
with open('/big.bin', 'wb') as f:
    f.write(bytes(v[0] * 4))
w = os.statvfs('/')
print(v[3] - w[3], w[2] == v[2], os.statvfs('/lib') == w)
os.remove('/big.bin')
print(os.statvfs('/')[3] == v[3])

# utime sets the FAT timestamp: times are kept to the even second.
for t in (1592224497, 4102444798, 315532800):
    os.utime('/ten.txt', (t, t))
    st = os.stat('/ten.txt')
    print(st[8] == t - t % 2, st[7] == st[8] == st[9])
print(err(os.utime, '/ten.txt', 5), err(os.utime, '/ten.txt', (1, 2, 3)), err(os.utime, '/missing.txt', (315532800, 315532800)))
# Before 1980 a FAT date cannot hold the time.
print(err(os.utime, '/ten.txt', (315532799, 315532799)), os.stat('/ten.txt')[8] == 315532800)
os.sync()

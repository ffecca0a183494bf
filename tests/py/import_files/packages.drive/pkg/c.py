val = 'value of pkg.c'
print('pkg.c runs as', __name__)

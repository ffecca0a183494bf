where = 'a.b.c'

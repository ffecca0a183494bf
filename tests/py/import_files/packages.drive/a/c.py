where = 'a.c'

# String methods and formatting: join, split, replace, find, format and the
# % operator.
def work(rounds):
    acc = 0
    for r in range(rounds):
        words = ['w' + str(i) for i in range(r % 20 + 5)]
        line = ' '.join(words)
        back = line.split(' ')
        acc += len(back) + len(line.replace('w', 'xy'))
        acc += line.find('w3')
        acc += len('{}-{:>5}'.format(r, len(line))) + len('%d:%s' % (r, words[0]))
        acc += len(line.upper()) + line.count('1')
    return acc


print('strmethods', work(180000))

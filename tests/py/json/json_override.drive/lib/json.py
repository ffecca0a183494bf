# Stands in for the built-in json module.
def dumps(obj):
    return 'from /lib/json.py'

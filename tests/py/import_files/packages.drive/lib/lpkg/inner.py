inner_name = __name__

print("never printed: the module does not compile")
for i in range(3):
    pass
break

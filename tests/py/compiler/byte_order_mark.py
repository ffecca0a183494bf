# A UTF-8 byte-order mark before the first line is not part of the text.
print("first line read")
x = 1
print(x)

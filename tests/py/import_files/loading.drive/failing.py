# Fails the first time it runs, succeeds the second.
import state
state.runs += 1
print('failing.py run', state.runs)
if state.runs == 1:
    raise ValueError('first run fails')

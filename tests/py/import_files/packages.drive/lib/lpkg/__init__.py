from .inner import inner_name

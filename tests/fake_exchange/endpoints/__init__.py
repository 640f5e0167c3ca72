"""Endpoint handlers of the fake exchange.

An endpoint is a small function registered with @route: it receives the parsed
Request (see server.py) and returns a reply description, the same dictionary a
test can script (see replies.py and README.md). Every module of this package is
imported at start-up, so adding an endpoint means adding a module here, for
example identity.py for login and keep-alive.

    from endpoints import route

    @route("/api/keepAlive", methods=("POST",))
    def keep_alive(request):
        return {"status": 200, "json": {"status": "SUCCESS"}}
"""

import importlib
import pkgutil

_routes = []  # (pattern, methods or None, handler)


def route(pattern, methods=None):
    """Registers a handler for a path. A pattern ending in "*" matches every path
    that begins with the text before it; the longest matching pattern wins, and an
    exact pattern beats every prefix."""
    def register(handler):
        _routes.append((pattern, tuple(m.upper() for m in methods) if methods else None, handler))
        return handler
    return register


def find(method, path):
    best = None
    best_rank = -1
    for pattern, methods, handler in _routes:
        if methods and method.upper() not in methods:
            continue
        if pattern.endswith("*"):
            prefix = pattern[:-1]
            rank = len(prefix) if path.startswith(prefix) else -1
        else:
            rank = 1 << 30 if path == pattern else -1
        if rank > best_rank:
            best, best_rank = handler, rank
    return best


def load_all():
    for module in pkgutil.iter_modules(__path__):
        importlib.import_module(__name__ + "." + module.name)

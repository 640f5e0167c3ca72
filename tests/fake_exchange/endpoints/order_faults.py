"""Controls over the pending faults and held replies of the fake's order
operations (endpoints/orders.py), for tests that set a fault which the program
may or may not run into:

  GET  /_fake/orders/held          {"held": N}: replies held now (the exchange
                                   acted on each; /_fake/orders/release lets
                                   them go)
  POST /_fake/orders/clear_faults  forgets every pending fault and lets every
                                   held reply go; the bets stay
"""

from endpoints import route
from endpoints import orders


@route("/_fake/orders/held")
def held(request):
    with orders._lock:
        return {"status": 200, "json": {"held": len(orders._holds)}}


@route("/_fake/orders/clear_faults", methods=("POST",))
def clear_faults(request):
    with orders._lock:
        del orders._faults[:]
    return orders.release(request)

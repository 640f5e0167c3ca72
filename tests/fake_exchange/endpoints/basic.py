"""Endpoints that every test can use: a health check and an echo."""

from endpoints import route


@route("/health")
def health(request):
    return {"status": 200, "body": "ok"}


@route("/echo")
def echo(request):
    """Answers with the request's body (or, for a request without one, its query)."""
    body = request.body if request.body else request.query.encode("utf-8")
    return {"status": 200, "body_bytes": body, "content_type": "text/plain"}

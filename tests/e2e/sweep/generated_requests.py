"""The bad requests of the sweep: for each route of a role, the route's table of statuses
and the generated requests (bodies that are not JSON, every member missing, null, of the
wrong kind, huge, with control characters or invalid UTF-8, path parameters that climb out
or are overlong, wrong methods, wrong API keys, broken uploads)."""

import json
import uuid

INVALID_UTF8_MARK = "\u0001invalid-utf8\u0001"
INVALID_UTF8_BYTES = b"ab\xff\xfe\xc3\x28\xed\xa0\x80z"
HUGE_TEXT = "H" * 64 * 1024
CONTROL_TEXT = "a\u0000b\u0007c\r\nd\u001b[31me\u007f"

NOT_JSON_BODIES = {
    "empty": b"",
    "cut-off": b'{"operation": "X", "log_refs": {',
    "words": b"not json at all",
    "list": b"[1, 2, 3]",
    "null": b"null",
    "number": b"42",
    "text": b'"a text"',
    "binary": bytes(range(256)),
    "invalid-utf8": b'{"operation": "\xff\xfe"}',
    "lone-surrogate": b'{"operation": "\\ud800"}',
    "huge-number": b'{"operation": 1e999999}',
    "trailing-garbage": b'{"operation": "X"} trailing',
    "bom": b'\xef\xbb\xbf{"operation": "X"}',
    "deep-lists": b"[" * 100_000 + b"]" * 100_000,
    "deep-objects": b'{"a":' * 50_000 + b"1" + b"}" * 50_000,
    "duplicate-keys": b'{"operation": "A", "operation": "B"}',
    "nul-bytes": b'{"operation"\x00: "X"}',
}

BAD_PATH_VALUES = {
    "dot-dot": "..",
    "dot": ".",
    "encoded-dot-dot": "%2e%2e",
    "encoded-dot-dot-upper": "%2E%2E",
    "climb-encoded-separators": "..%2f..%2f..%2f..%2fetc%2fpasswd",
    "encoded-separator": "a%2fb",
    "encoded-backslash": "..%5c..%5cx",
    "encoded-nul": "x%00y",
    "invalid-utf8": "%ff%fe",
    "control": "%01%1b%7f",
    "space": "a%20b",
    "negative": "-1",
    "too-big-number": "99999999999999999999999999",
    "long": "L" * 3000,
    "overlong": "O" * 5000,
}

WRONG_KINDS = {"number": 7, "bool": True, "list": [], "object": {}, "text": "text"}
TRAVERSALS = {"climb": "../../../../etc/passwd", "absolute": "/etc/passwd",
              "backslash-climb": "..\\..\\..\\x"}


def kind_of(value):
    if isinstance(value, bool):
        return "bool"
    if isinstance(value, (int, float)):
        return "number"
    if isinstance(value, str):
        return "text"
    if isinstance(value, list):
        return "list"
    if isinstance(value, dict):
        return "object"
    return "null"


def member_paths(value, prefix=()):
    """Every member of a body, nested ones included, outermost first."""
    if isinstance(value, dict):
        for key, inner in value.items():
            yield prefix + (key,)
            yield from member_paths(inner, prefix + (key,))
    elif isinstance(value, list):
        for index, inner in enumerate(value):
            yield prefix + (index,)
            yield from member_paths(inner, prefix + (index,))


def replaced(body, path, value, remove=False):
    copy = json.loads(json.dumps(body))
    holder = copy
    for step in path[:-1]:
        holder = holder[step]
    if remove:
        del holder[path[-1]]
    else:
        holder[path[-1]] = value
    return copy


def encode(body):
    text = json.dumps(body, ensure_ascii=False)
    data = text.encode("utf-8", "surrogatepass")
    return data.replace(json.dumps(INVALID_UTF8_MARK)[1:-1].encode(), INVALID_UTF8_BYTES)


def value_at(body, path):
    for step in path:
        body = body[step]
    return body


def member_mutations(body):
    """(kind, member, body bytes) for every member of a template body."""
    for path in member_paths(body):
        name = ".".join(str(step) for step in path)
        original = value_at(body, path)
        yield "member-missing", name, encode(replaced(body, path, None, remove=True))
        yield "member-null", name, encode(replaced(body, path, None))
        for kind, value in WRONG_KINDS.items():
            if kind != kind_of(original):
                yield "member-wrong-kind", name, encode(replaced(body, path, value))
        yield "member-huge", name, encode(replaced(body, path, HUGE_TEXT))
        yield "member-control", name, encode(replaced(body, path, CONTROL_TEXT))
        yield "member-invalid-utf8", name, encode(replaced(body, path, INVALID_UTF8_MARK))
        if isinstance(original, str):
            for kind, value in TRAVERSALS.items():
                yield "member-traversal", name, encode(replaced(body, path, value))


class Request:
    """One request and what its reply may be."""

    def __init__(self, route, kind, method, path, statuses, body=b"", headers=None, what=""):
        self.route = route
        self.kind = kind
        self.method = method
        self.path = path
        self.statuses = set(statuses)
        self.body = body
        self.headers = dict(headers or {})
        self.what = what
        self.announced_length = None  # a Content-Length sent without (all of) the body
        self.text_reply = False       # statuses whose body is text/plain by design


def fill(pattern, params):
    for name, value in params.items():
        pattern = pattern.replace("<" + name + ">", value)
    return pattern


def multipart(filename, data=b"SIM-FMP12", boundary="sweepBoundary42", part="file",
              disposition=None):
    head = disposition or 'form-data; name="%s"; filename="%s"' % (part, filename)
    body = ("--%s\r\nContent-Disposition: %s\r\nContent-Type: application/octet-stream\r\n\r\n"
            % (boundary, head)).encode("utf-8", "surrogateescape")
    body += data + ("\r\n--%s--\r\n" % boundary).encode()
    return body, {"Content-Type": "multipart/form-data; boundary=" + boundary}


def upload_requests(route, path, statuses, headers):
    """Broken uploads: bad file names, broken forms, a cut-off and an oversized body."""
    names = {
        "climb": "../../../../tmp/sweep.fmp12", "encoded-climb": "..%2f..%2fsweep.fmp12",
        "absolute": "/etc/sweep.fmp12", "backslash": "..\\..\\sweep.fmp12",
        "hidden": ".sweep.fmp12", "dash": "-sweep.fmp12", "control": "a\u0001b.fmp12",
        "reserved-log": "migration.log", "reserved-log-case": "MIGRATION.LOG",
        "empty": "", "no-extension": "sweep", "other-extension": "sweep.sh",
        "long": "N" * 5000 + ".fmp12", "invalid-utf8": "ab\udcff\udcfe.fmp12",
        "dot-dot": "..", "only-extension": ".fmp12",
    }
    for what, name in names.items():
        body, extra = multipart(name)
        yield Request(route, "upload-file-name", "POST", path, statuses, body,
                      {**headers, **extra}, what)
    good, extra = multipart("sweep_clone.fmp12")
    broken_forms = {
        "no-boundary": (good, {"Content-Type": "multipart/form-data"}),
        "wrong-boundary": (good, {"Content-Type": "multipart/form-data; boundary=other"}),
        "not-multipart": (good, {"Content-Type": "application/json"}),
        "no-content-type": (good, {}),
        "other-part-name": multipart("sweep_clone.fmp12", part="other"),
        "no-filename": multipart("", disposition='form-data; name="file"'),
        "no-closing-boundary": (good[:-20], extra),
        "garbage": (bytes(range(256)) * 4, extra),
    }
    for what, (body, form_headers) in broken_forms.items():
        yield Request(route, "upload-broken-form", "POST", path, statuses, body,
                      {**headers, **form_headers}, what)
    cut = Request(route, "upload-cut-off", "POST", path, statuses | {0}, good[: len(good) // 2],
                  {**headers, **extra}, "half the announced body, then the connection closed")
    cut.announced_length = len(good)
    yield cut
    oversized = Request(route, "upload-oversized", "POST", path, {413}, b"",
                        {**headers, **extra}, "300 GiB announced")
    oversized.announced_length = 300 * 1024 ** 3
    yield oversized


def route_requests(route):
    """Every generated request of one route (a dict from routes.py)."""
    name = route["method"] + " " + route["pattern"]
    statuses = set(route["statuses"])
    guards = set(route.get("guard_statuses", ()))
    headers = dict(route.get("headers", {}))
    path = fill(route["pattern"], route["params"])
    body = route.get("body")
    requests = []

    if route["method"] != "GET":
        for what, data in NOT_JSON_BODIES.items():
            requests.append(Request(name, "body-not-json", route["method"], path,
                                    statuses | guards, data, headers, what))
    if isinstance(body, dict):
        for kind, member, data in member_mutations(body):
            requests.append(Request(name, kind, route["method"], path, statuses | guards, data,
                                    headers, member))
        for content_type in ("text/plain", "application/json; charset=utf-8", None):
            changed = {k: v for k, v in headers.items() if k != "Content-Type"}
            if content_type:
                changed["Content-Type"] = content_type
            requests.append(Request(name, "content-type", route["method"], path,
                                    statuses | guards, encode(body), changed,
                                    str(content_type)))
        oversized = Request(name, "body-oversized", route["method"], path, {413}, b"", headers,
                            "70 MiB announced")
        oversized.announced_length = 70 * 1024 * 1024
        requests.append(oversized)
    for param in route["params"]:
        for what, value in BAD_PATH_VALUES.items():
            bad = fill(route["pattern"], {**route["params"], param: value})
            allowed = statuses | guards | {404} | ({414} if len(bad) > 4096 else set())
            requests.append(Request(name, "path-param", route["method"], bad, allowed,
                                    encode(body) if isinstance(body, dict) else b"", headers,
                                    param + "=" + what))
    for method in ("GET", "POST", "DELETE", "PUT", "PATCH", "OPTIONS", "BREW"):
        if method not in route.get("methods_here", {route["method"]}):
            requests.append(Request(name, "wrong-method", method, path, {400, 405}, b"", headers,
                                    method))
    if route.get("api_key"):
        requests.extend(key_requests(name, route, path, headers, body))
    if route.get("upload"):
        requests.extend(upload_requests(name, path, statuses | guards, headers))
    for request in requests:
        request.text_reply = route.get("text_reply", False)
    return requests


def key_requests(name, route, path, headers, body):
    key = route["api_key"]
    data = encode(body) if isinstance(body, dict) else b""
    wrong = {"missing": None, "empty": "", "wrong": "not-the-key", "prefix": key[:-1],
             "longer": key + "x", "other-case": key.swapcase(), "inner-space": key[:3] + " " + key[3:],
             "huge": "K" * 6000, "control": key + "\u0001", "invalid-utf8": "\udcff" + key}
    for what, value in wrong.items():
        changed = {k: v for k, v in headers.items() if k.lower() != "x-api-key"}
        if value is not None:
            changed["X-API-KEY"] = value
        yield Request(name, "api-key", route["method"], path, {401} | ({400, 431, 494} if what == "huge" else set()),
                      data, changed, what)


def fresh_uuid():
    return str(uuid.uuid4())

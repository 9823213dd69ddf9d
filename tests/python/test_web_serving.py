"""Clients that misbehave: oversized labels, bodies that are not JSON, connections that never
finish their headers or bodies, clients that leave mid-body. The server must refuse or close
them and keep answering everyone else."""

import json
import socket
import sys
import time
import urllib.request

import pytest

from conftest import SOURCE_DIR, running_server

pytest.importorskip("uvicorn")
pytest.importorskip("starlette")
try:  # the test client's HTTP library: httpx2, or httpx before it
    import httpx2  # noqa: F401
except ImportError:
    pytest.importorskip("httpx")
from starlette.testclient import TestClient  # noqa: E402

BIRTH = json.loads((SOURCE_DIR / "examples" / "birth-1990-02-10-male.json").read_text("utf-8"))
CIVIL = "born=1990-02-10+08:00&tz=Asia/Shanghai&gender=male&target=2024-07-01+12:00"
TIMEOUT = 2  # the test server's header and body deadlines, seconds


@pytest.fixture(scope="module")
def client():
    from ziwei.web import create_app

    with TestClient(create_app(), raise_server_exceptions=False) as c:
        yield c


def labelled(length: int, where: str = "birth") -> dict:
    body = {"birth": dict(BIRTH), "format": "svg", "svg_font": "none"}
    if where == "target":
        body["target"] = json.loads((SOURCE_DIR / "examples" / "target-2024-07-01.json")
                                    .read_text("utf-8"))
    body[where]["label"] = "命" * length
    return body


JSON = "application/json"
HOSTILE = [
    # name, body, content type, status, field, text in the message
    ("label of 3,000 characters", labelled(3000), JSON, 400, "birth.label",
     "birth.label: longer than 120 characters"),
    ("label of 15,000 characters", labelled(15000), JSON, 400, "birth.label", "longer than 120"),
    ("target label too long", labelled(121, "target"), JSON, 400, "target.label", "target.label"),
    ("longest label allowed", labelled(120), JSON, 200, None, None),
    ("text/plain", {"birth": BIRTH}, "text/plain", 415, "content-type", "'text/plain' is not allowed"),
    ("form", {"birth": BIRTH}, "application/x-www-form-urlencoded", 415, "content-type",
     "expected application/json"),
    ("XML", {"birth": BIRTH}, "application/xml", 415, "content-type", "application/xml"),
    ("no content type", {"birth": BIRTH}, None, 415, "content-type", "content-type: missing"),
    ("JSON in Latin-1", {"birth": BIRTH}, "application/json; charset=latin-1", 415,
     "content-type", "in UTF-8"),
    ("JSON, charset named", {"birth": BIRTH}, "Application/JSON; charset=\"UTF-8\"", 200, None,
     None),
]


@pytest.mark.parametrize("name,body,content_type,status,field,text", HOSTILE,
                         ids=[h[0] for h in HOSTILE])
def test_hostile_bodies(client, name, body, content_type, status, field, text):
    headers = {"content-type": content_type} if content_type else {}
    r = client.post("/api/chart", content=json.dumps(body, ensure_ascii=False).encode(),
                    headers=headers)
    assert r.status_code == status, r.text
    if status == 200:
        assert r.text.startswith("<svg") or r.json()["palaces"]
        return
    assert r.json()["field"] == field and text in r.json()["error"]
    if status == 415:
        assert r.headers["connection"] == "close"  # the unread body ends the connection


def test_a_slow_chart_holds_up_no_other_request(client, monkeypatch):
    """Chart work runs beside the event loop: while one chart takes long, others are
    answered."""
    import threading

    import ziwei.web.app as app

    release = threading.Event()

    def slowed(real):
        def slow(*args, **kwargs):
            release.wait(60)
            return real(*args, **kwargs)
        return slow

    # A JSON answer is written natively, others from the document.
    for name in ("build_document", "build_document_json"):
        monkeypatch.setattr(app, name, slowed(getattr(app, name)))
    answers = []
    waiting = threading.Thread(target=lambda: answers.append(
        client.post("/api/chart", json={"birth": BIRTH})))
    waiting.start()
    try:
        assert client.get("/api/fields").status_code == 200
        assert client.get("/api/step?target=2024-07-01+12:00&tz=UTC&unit=day").status_code == 200
        assert not answers  # the slow chart is still being cast
    finally:
        release.set()
        waiting.join(60)
    assert answers[0].status_code == 200


def test_chart_work_reports_its_processor_time(client):
    r = client.get("/api/chart?" + CIVIL)
    assert r.status_code == 200
    timing = dict(part.strip().split(";dur=") for part in r.headers["server-timing"].split(","))
    assert 0 < float(timing["cpu"]) <= float(timing["app"]) + 1


def test_embedded_font_is_cut_once_per_language():
    """Every picture of a language carries the same glyphs, cut when the server starts,
    whatever its stars and label; a character beyond them comes from the viewer's fonts."""
    from ziwei import fonts
    from ziwei.web import create_app

    try:
        fonts.embedded_font("命")
    except fonts.FontUnavailable as e:
        pytest.skip(str(e))

    def face(r):
        assert r.status_code == 200, r.text
        cpu = float(r.headers["server-timing"].split("cpu;dur=")[1])
        assert cpu < 500  # no cut of its own (about a second each)
        start = r.text.index("@font-face")
        return r.text[start:r.text.index("}", start)]

    try:
        with TestClient(create_app(prepare_fonts=True)) as c:
            query = "/api/chart?tz=Asia/Taipei&gender=female&format=svg&lang="
            hant = {face(c.get(query + "zh-Hant&born=" + born)) for born in
                    ("1990-02-10+03:00", "1955-11-30+23:30", "2001-05-05+12:00&target=2030-01-01+00:00")}
            rare = face(c.post("/api/chart", json={"birth": {**BIRTH, "label": "龘"},
                                                   "format": "svg", "lang": "zh-Hant"}))
            english = face(c.get(query + "en&born=1990-02-10+03:00"))
        assert len(hant) == 1 and rare in hant and english not in hant
    finally:
        fonts.use_covers([])


# ---------------------------------------------------------------------------
# A real server, with short deadlines: slow clients hold connections.

@pytest.fixture(scope="module")
def server(tmp_path_factory):
    """The server with two workers and deadlines of TIMEOUT seconds; yields (port, log)."""
    log = tmp_path_factory.mktemp("serving") / "server.log"
    code = ("import sys; from ziwei.web.serving import serve; "
            "serve('127.0.0.1', int(sys.argv[1]), None, 'info', workers=2, "
            f"header_timeout={TIMEOUT}, body_timeout={TIMEOUT})")
    with running_server(lambda port: [sys.executable, "-c", code, str(port)], log) as port:
        yield port, log


def _connect(port: int, data: bytes) -> socket.socket:
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(data)
    return s


def _post_head(length: int) -> bytes:
    return (f"POST /api/chart HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            f"Content-Length: {length}\r\n\r\n").encode()


def _closed_within(s: socket.socket, seconds: float) -> bytes | None:
    """What the server sent before closing, or None when it kept the connection open."""
    s.settimeout(seconds)
    got = b""
    try:
        while chunk := s.recv(65536):
            got += chunk
    except TimeoutError:
        return None
    except ConnectionResetError:
        pass
    return got


def test_slow_clients_do_not_hold_up_a_normal_request(server):
    port, _ = server
    slow = [_connect(port, b"GET /api/chart?" + CIVIL.encode() + b" HTTP/1.1\r\nHost: x\r\n")
            for _ in range(100)]  # more than the 64 that once made everyone wait
    slow += [_connect(port, _post_head(1000) + b'{"birth": ') for _ in range(10)]
    try:
        start = time.monotonic()
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/chart?{CIVIL}",
                                    timeout=30) as r:
            assert r.status == 200 and json.load(r)["palaces"]
        # Answered at once, not after the slow ones' deadline (generous for a loaded machine).
        assert time.monotonic() - start < 5 * TIMEOUT
        # Then the server closes the slow ones: the headers' ones silently, the bodies' with 408.
        answers = [_closed_within(s, 30 * TIMEOUT) for s in slow]
        assert all(a == b"" for a in answers[:100]), answers[:3]
        for a in answers[100:]:
            assert a is not None and a.startswith(b"HTTP/1.1 408 "), a
            assert b"request body not complete within 2 s" in a
    finally:
        for s in slow:
            s.close()


def test_one_byte_at_a_time_is_closed_too(server):
    """uvicorn's keep-alive timer restarts at every byte; the header deadline does not."""
    port, _ = server
    s = _connect(port, b"G")
    try:
        start = time.monotonic()
        for byte in b"ET / HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"y" * 200:
            try:
                s.sendall(bytes([byte]))
            except OSError:
                break  # closed by the server
            if _closed_within(s, 0.2) is not None:
                break
        assert time.monotonic() - start < 20 * TIMEOUT
        assert _closed_within(s, 10 * TIMEOUT) is not None
    finally:
        s.close()


def test_client_leaving_mid_body_is_logged_as_such(server):
    port, log = server
    s = _connect(port, _post_head(5000) + b'{"birth": {"civil_time"')
    time.sleep(0.5)
    s.close()
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if "disconnected before its request body was complete" in log.read_text():
            break
        time.sleep(0.2)
    text = log.read_text()
    assert "disconnected before its request body was complete" in text, text
    assert "Traceback" not in text and "internal error" not in text

#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (corpus/<name>/seed-NN) from the cases of the
packages' tests. Run it after changing a target's input layout; the files are committed."""
import json
import pathlib
import shutil

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


def write(name, seeds):
    folder = HERE / "corpus" / name
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for i, seed in enumerate(seeds):
        data = seed.encode("utf-8", "surrogateescape") if isinstance(seed, str) else seed
        (folder / f"seed-{i:02d}").write_bytes(data)


envelope = (ROOT / "bench/inputs/envelope.json").read_text()
workflow = json.loads((ROOT / "bench/inputs/workflow40.json").read_text())
workflow["steps"] = workflow["steps"][:2]
small_workflow = json.dumps(workflow, separators=(",", ":"))
assignment = json.dumps({
    "task": {"id": "t1", "workflow_id": "w1", "status": "leased", "step_index": 0,
             "lease_expires_at": "2026-03-01T12:00:00.5-03:00", "steps": 2, "attempts": 1,
             "created_at": "2026-03-01T12:00:00Z", "updated_at": "2026-03-01T12:00:00Z"},
    "workflow": workflow,
    "authorization": json.loads(envelope),
    "account": {"id": "acct-1", "platform": "tiktok-shop", "region": "BR"},
    "command": {"id": "c1", "idempotency_key": "k1"},
}, separators=(",", ":"))
data_page = json.dumps({
    "number": 1, "record_count": 2, "terminal": False, "sha256": "ab" * 32,
    "records": [{"id": "o1", "fields": {"total": "10,00", "status": "pago"}},
                {"id": "o2", "fields": {"total": "5", "note": "<&>\u2028"}}],
    "screenshot_sha256": "cd" * 32, "origin": "https://seller-br.tiktok.com",
    "captured_at": "2026-03-01T12:00:00.123Z",
}, separators=(",", ":"))
observation = json.dumps({
    "url": "https://seller-br.tiktok.com/order", "title": "Pedidos", "origin": "https://seller-br.tiktok.com",
    "found": True, "count": 1, "selector": "[data-vantorra-target=\"current\"]",
    "texts": ["Buscar", "Pedidos"], "challenge": "", "extra": {"nested": [1, 2.5, -0, 1e21, None]},
}, separators=(",", ":"))
session = json.dumps({
    "session_id": "s1", "status": "active", "account_id": "acct-1",
    "boundary": {"allowed_origins": ["https://seller-br.tiktok.com"], "proxy": "http://127.0.0.1:9"},
    "created_at": "2026-03-01T12:00:00Z",
}, separators=(",", ":"))
recording = json.dumps({"seq": 3, "type": "click", "at": "2026-03-01T12:00:00Z",
                        "target": {"tag": "button", "role": "button", "name": "Buscar"}},
                       separators=(",", ":"))
values = ['{"a":[1,2,{"b":null}],"a":true}', '[1e400]', '[-0,1.5e-7,18446744073709551615]',
          '"\\ud83d\\ude00\\u0000"', '{"k":"\\u2028<>&"}', '[' * 70 + ']' * 70, ' {} ', '[1,]']
write("json_records", ["\x00" + assignment, "\x01" + data_page, "\x02" + observation,
                       "\x03" + session, "\x04" + recording, "\x00" + envelope,
                       "\x00{\"task\":{\"lease_expires_at\":\"10000-01-01T00:00:00Z\"}}",
                       "\x01{\"records\":null,\"number\":\"1\"}", "\x06" + small_workflow]
      + ["\x05" + v for v in values])

write("url", ["https://seller-br.tiktok.com/order?tab=all#top", "HTTP://127.0.0.1:8080",
              "http://[::1]:80/x", "http://[fe80::1%25eth0]/", "http://user:pw@h:0/p%zz",
              "http://h/?a#b?c", "http://a@b@h", "http://h%2", "http://[1::2::3]", "mailto:x",
              "javascript:alert(1)", "//host/path", "/orders?tab=all#top", "a/b", "1a:b", "",
              "https://seller-br.tiktok.com.:443/", "https://SELLER.example/", "http://:80",
              "https://h/\u00e9/%F0%9F%98%80", "git+ssh://h", "http://h:65536"])

write("time", ["\x00" + t for t in [
    "2026-03-01T12:00:00.5-03:00", "0000-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999+23:59",
    "1969-12-31T23:59:59.9Z", "2024-02-29T23:30:15.000000007-01:00", "2026-02-29T12:00:00Z",
    "2026-03-01T12:00:00+24:00", "2026-03-01T12:00:00-00:00", "2026-03-01T12:00:00,5Z",
    "2026-03-01t12:00:00z"]] + [b"\x01" + bytes(range(18)), b"\x01" + b"\xff" * 18,
                                 b"\x01" + b"\x00" * 7 + b"\x80" + b"\x00" * 10])

write("encoding", ["", "f", "fo", "foo", "Zm9v", "Zm9=", "Zm8=", "Zg==", "Zh==", "Zm9v\n",
                   "00ff", "00FF", "0g", "abc", b"\x00\xff\x80", "+/+/", "-_-_"])

streams = [
    "id: 1\nevent: owner_changed\ndata: {\"owner\":\"agent\"}\n\n",
    "data: a\r\ndata: b\r\n\r\nid: 2\r\n\r\n",
    "event: handoff_expired\ndata: x\n\nid: 3\ndata: " + "d" * 40 + "\n\n",
    "data: only data\n\n: comment\nid: 4\nevent: frame",
    "data: " + "QUJD" * 10 + "\n\ndata:  QUJD \n\ndata: QUJ\n",
    "id: " + "x" * 70 + "\n\n",
]
write("event_stream", [bytes([40, 200]) + c.encode() + b"\x00" + s.encode()
                       for c, s in zip(["\x01", "\x03\x07", "\x10", "\x02\x05", "\x0f", "\x01"], streams)])

snap = ("- main [ref=e1]\n  - heading \"Pedidos\" [ref=e2]\n  - button \"Buscar\" [ref=e3]\n"
        "  - button \"Buscar\" [ref=e4]\n  - button [ref=e6]\n  - textbox \"N\u00famero do pedido\" [ref=e7]\n")
write("snapshot", [
    b"\x02button\x00Buscar\x00\x00\x00" + snap.encode(),
    b"\x03button\x00\x00\x00pedidos\x00" + snap.encode(),
    b"\x02button\x00Pay [ref=e77]\x00\x00\x00- button \"Pay [ref=e77]\" [ref=e5]\n- link \"x\" [ref=e77]",
    b"\x06button\x00x\x00\x00button\x00- button \"a\\\\\" [ref=e77]\" [ref=e5]",
    b"\x03button\x00Say \"hi\"\x00\x00\x00- button \"Say \\\"hi\\\"\" [ref=e5]",
    b"\x01button\x00\x00\x00\x00  - button \"\\uff22\\x41\\101\" [ref=e9]\n- button \"Ok\"",
    b"\x00link\x00Ok\x00\x00\x00    --- button \"Ok\"   [ref=e1]\n- - link \"Ok\" [ref=e2]",
    b"\x11\x00\x00\x00\x00- button \"Salvar\" [ref=e1\n- button \"Salvar\" [ref=e2]",
    b"\x0c\x00\x00Buscar\x00\x00- button \"\xff\xfe\" [ref=e1]\n- link [ref=e2]",
])

write("config", [
    "\x00{\"port\":18765,\"token\":\"abc\"}", "\x00{\"PORT\":1024,\"Token\":\"t\",\"x\":[1]}",
    "\x00{\"port\":65536,\"token\":\"t\"}", "\x00{\"port\":\"1\",\"token\":\"t\"}",
    "\x00{\"port\":2000,\"token\":\"\"}", "\x02{\"port\":2000,\"token\":\"t\"}",
    "\x06{}", "\x01{\"control_plane\":\"http://127.0.0.1:9\",\"token\":\"tok\",\"workflow_public_key\":\"k\"}",
    "\x01{\"control_plane\":\"\xff\",\"token\":1}", "\x01[]", "\x00",
])

write("site_path", [
    "\x00", "\x00sub/page.html", "\x00sub/", "\x00inner/page.html", "\x00out/s.txt", "\x00leak.txt",
    "\x00other.html", "\x00..%2Fb.test/index.html", "\x00%2E%2E/outside.txt", "\x00sub/..%5C..%5Cx",
    "\x00x.js?q=1#f", "\x02x.js", "\x04x.js", "\x06sub", "\x08/index.html",
    "\x01https://A.TEST:443/sub/page.html", "\x01https://user@a.test/", "\x01https://a.test:8443/",
    "\x01https://not_a_host/", "\x01https://b.test/out/index.html", "\x01http://a.test/",
    "\x00sub%00/page.html", "\x00./index.html",
])

frames = [
    '{"id":1,"result":{"product":"Chrome"}}\0{"method":"Target.targetCreated","params":{}}\0',
    '{"method":"Page.loadEventFired","sessionId":"S1"}\0not json\0{"id":2,"result":{"loaderId":"L1"}}\0',
    '{"id":1,"error":{"code":-32000,"message":"No target with given id"}}\0{"id":2}\0',
    '{"id":2,"result":[]}\0{"id":1,"error":null,"result":{"a":1}}\0{"id":1,"result":{"late":true}}\0',
    '{"id":"1","method":"Odd.id"}\0{"id":1.0,"method":"Float.id"}\0[1]\0{"method":7}\0{"id":3}\0{"id":1,"result":{}}',
    '{"id":18446744073709551615,"method":"Big.id"}\0' + '[' * 70 + ']' * 70 + '\0',
]
write("devtools_frames", [bytes([k]) + f.encode() for k, f in enumerate(frames)])

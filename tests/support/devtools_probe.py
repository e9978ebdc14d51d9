#!/usr/bin/python3
"""Measures a page in a running headless Chromium through its DevTools protocol.

    devtools_probe.py PORT URL WIDTH...

Connects to the page whose address is URL on 127.0.0.1:PORT (Chromium started with
--remote-debugging-port), then for each WIDTH lays the page out that wide and prints one line
"WIDTH SCROLLWIDTH INNERWIDTH WIDEST", WIDEST naming the widest elements that reach past the
window ("-" for none). Every message of the page's console, and every exception, is printed as
"console: TEXT". The page itself carries no test code: everything is read with Runtime.evaluate.
"""
import json
import sys
import time
import urllib.request

import websocket

MEASURE = """(() => {
  const inner = window.innerWidth;
  const wide = [...document.querySelectorAll('body *')]
    .filter(e => e.getBoundingClientRect().right > inner + 0.5)
    .map(e => e.tagName.toLowerCase() + (e.className && e.className.baseVal === undefined
                                          ? '.' + String(e.className).replace(/ /g, '.') : ''));
  return JSON.stringify({scroll: document.documentElement.scrollWidth, inner: inner,
                         wide: [...new Set(wide)].slice(0, 6)});
})()"""


class Session:
    def __init__(self, url):
        self.socket = websocket.create_connection(url, timeout=30, suppress_origin=True)
        self.next = 0
        self.console = []

    def call(self, method, **params):
        self.next += 1
        self.socket.send(json.dumps({"id": self.next, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") == self.next:
                if "error" in message:
                    raise RuntimeError("%s: %s" % (method, message["error"]))
                return message.get("result", {})
            self.event(message)

    def event(self, message):
        method = message.get("method", "")
        params = message.get("params", {})
        if method == "Runtime.consoleAPICalled":
            self.console.append(" ".join(str(a.get("value", a.get("description", "")))
                                         for a in params.get("args", [])))
        elif method == "Runtime.exceptionThrown":
            self.console.append(params["exceptionDetails"].get("text", "exception"))
        elif method == "Log.entryAdded":
            self.console.append(params["entry"].get("text", ""))


def page_target(port, url):
    deadline = time.time() + 30
    while True:
        with urllib.request.urlopen("http://127.0.0.1:%s/json/list" % port) as answer:
            for target in json.load(answer):
                if target.get("type") == "page" and target.get("url") == url:
                    return target["webSocketDebuggerUrl"]
        if time.time() > deadline:
            raise RuntimeError("no page at " + url)
        time.sleep(0.2)


def main():
    port, url, widths = sys.argv[1], sys.argv[2], [int(w) for w in sys.argv[3:]]
    session = Session(page_target(port, url))
    session.call("Runtime.enable")
    session.call("Log.enable")
    for width in widths:
        session.call("Emulation.setDeviceMetricsOverride", width=width, height=900,
                     deviceScaleFactor=1, mobile=False)
        # Laid out again at the new width once the frame after it is drawn.
        session.call("Runtime.evaluate", awaitPromise=True,
                     expression="new Promise(r => requestAnimationFrame(() => "
                                "requestAnimationFrame(r)))")
        value = session.call("Runtime.evaluate", expression=MEASURE, returnByValue=True)
        fit = json.loads(value["result"]["value"])
        print(width, fit["scroll"], fit["inner"], ",".join(fit["wide"]) or "-")
    for text in session.console:
        print("console:", text)
    return 0


if __name__ == "__main__":
    sys.exit(main())

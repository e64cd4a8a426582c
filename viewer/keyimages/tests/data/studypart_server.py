#!/usr/bin/env python3
"""A study-part servlet for the reduced-state tests: each POST to .../studypart is kept as
body-<n>.bin with its query in query-<n>.txt in the folder given; the reply is "  part 42\n".
A file "fail" in the folder makes the next request answer 500 (and removes the file); a file
"reset" makes it close the connection without a reply. The port is written to "port"."""
import http.server
import os
import sys

folder = sys.argv[1]
count = 0


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        global count
        length = int(self.headers.get('Content-Length', '0'))
        body = self.rfile.read(length)
        if os.path.exists(os.path.join(folder, 'reset')):
            os.remove(os.path.join(folder, 'reset'))
            self.close_connection = True
            self.connection.shutdown(2)
            return
        if os.path.exists(os.path.join(folder, 'fail')):
            os.remove(os.path.join(folder, 'fail'))
            self.send_response(500)
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        count += 1
        with open(os.path.join(folder, 'body-%d.bin' % count), 'wb') as f:
            f.write(body)
        with open(os.path.join(folder, 'query-%d.txt' % count), 'w') as f:
            f.write(self.path)
        reply = b'  part 42\n'
        self.send_response(200)
        self.send_header('Content-Length', str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
with open(os.path.join(folder, 'port.tmp'), 'w') as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(folder, 'port.tmp'), os.path.join(folder, 'port'))
server.serve_forever()

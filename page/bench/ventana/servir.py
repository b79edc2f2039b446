"""Serves the built measurement on 127.0.0.1 and prints the JSON the page posts to /resultado, then stops."""
import http.server
import sys
import threading

carpeta, puerto_fichero = sys.argv[1], sys.argv[2]


class Manejador(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=carpeta, **k)

    def log_message(self, *a):
        pass

    def do_POST(self):
        cuerpo = self.rfile.read(int(self.headers.get('content-length', 0)))
        self.send_response(204)
        self.end_headers()
        print(cuerpo.decode('utf-8'), flush=True)
        threading.Thread(target=self.server.shutdown).start()


servidor = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Manejador)
with open(puerto_fichero, 'w') as f:
    f.write(str(servidor.server_address[1]))
servidor.serve_forever()

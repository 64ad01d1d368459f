#!/usr/bin/python3
"""Real and scripted FTP peers for the FTP tunnel tests.

  ftp_peer.py server HOME PORTFILE [slow-active]
                                              pyftpdlib on 127.0.0.1, user "user" password "pw"
  ftp_peer.py long-reply-server PORTFILE      answers every connection with an endless line
  ftp_peer.py commands PORT CMD...            logs in, sends each command, prints each reply
  ftp_peer.py long-command PORT               sends a command line without end
  ftp_peer.py two-transfers PORT FILE SIZE    two downloads on one control connection
  ftp_peer.py second-port PORT FILE SIZE      a second PORT while an active download runs
  ftp_peer.py held-download PORT FILE SIZE MARKDIR
                                              downloads part, waits for MARKDIR/go, finishes
  ftp_peer.py stranger PORT MODE AGENTPID     a stranger tries the rendezvous port of one agent
  ftp_peer.py idle-data PORT                  a PASV whose data connection never comes
  ftp_peer.py idle-agent SERVERPORT CERTDIR   what waits at the server-mode agent in vain
  ftp_peer.py early-upload SERVERPORT CERTDIR MARKDIR
                                              active data bytes that come before the PORT
  ftp_peer.py hidden-port PORT                 as "anonymous", a PORT behind a bare LF in a NOOP
                                              line, naming a listener of this script; then a
                                              passive download of hello.txt
  ftp_peer.py parked-intruder SERVERPORT CERTDIR MODE
                                              speaks to the server-mode agent as a client-mode
                                              agent would, with a second certificate trying
                                              the parked end (MODE passive or active)

Every wait is bounded; a failed expectation ends the script with exit status 1 and a line on
standard error that says which.
"""
import ftplib
import os
import socket
import ssl
import struct
import sys
import time

USER, PASSWORD = "user", "pw"
BOUND = 30  # seconds for any single wait


def fail(text):
    sys.stderr.write("ftp_peer: %s\n" % text)
    sys.exit(1)


def serve(home, port_file, pace="prompt"):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer

    class Handler(FTPHandler):
        def _make_eport(self, ip, port):
            # "slow-active": the server connects to a PORT address 4 s late, which leaves
            # a stranger time to try the rendezvous port first.
            if pace == "slow-active":
                self.ioloop.call_later(4, FTPHandler._make_eport, self, ip, port)
            else:
                FTPHandler._make_eport(self, ip, port)

    authorizer = DummyAuthorizer()
    authorizer.add_user(USER, PASSWORD, home, perm="elradfmwMT")
    handler = Handler
    handler.authorizer = authorizer
    handler.timeout = 120
    server = FTPServer(("127.0.0.1", 0), handler)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


def long_reply_server(port_file):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(5)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    while True:
        conn, _ = listener.accept()
        try:
            conn.sendall(b"220 " + b"x" * 9000)
            conn.settimeout(BOUND)
            while conn.recv(4096):
                pass
        except OSError:
            pass
        conn.close()


def login(port):
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", int(port), timeout=BOUND)
    ftp.login(USER, PASSWORD)
    return ftp


def commands(port, lines):
    ftp = login(port)
    for line in lines:
        ftp.putline(line)
        try:
            reply = ftp.getmultiline()
        except EOFError:
            reply = "<closed>"
        print("%s => %s" % (line, reply))
    sys.stdout.flush()
    ftp.close()


def long_command(port):
    s = socket.create_connection(("127.0.0.1", int(port)), timeout=BOUND)
    greeting = s.recv(4096)
    if not greeting.startswith(b"220"):
        fail("no greeting: %r" % greeting)
    s.sendall(b"NOOP " + b"a" * 9000)
    start = time.time()
    data = b""
    try:
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    except (socket.timeout, ConnectionResetError):
        pass
    if time.time() - start >= BOUND:
        fail("the agent kept the connection open")
    print("closed after %d bytes: %r" % (len(data), data))


def retrieve(ftp, name, passive=True):
    ftp.set_pasv(passive)
    chunks = []
    ftp.retrbinary("RETR " + name, chunks.append, blocksize=65536)
    return b"".join(chunks)


def two_transfers(port, name, size):
    ftp = login(port)
    first = retrieve(ftp, name, passive=True)
    second = retrieve(ftp, name, passive=False)
    ftp.quit()
    if len(first) != int(size) or len(second) != int(size):
        fail("sizes %d and %d, expected %s" % (len(first), len(second), size))
    print("two transfers of %d bytes" % len(first))


def second_port(port, name, size):
    ftp = login(port)
    ftp.voidcmd("TYPE I")
    ftp.set_pasv(False)
    data = ftp.transfercmd("RETR " + name)
    data.settimeout(BOUND)
    received = 0
    while received < 1 << 20:
        chunk = data.recv(65536)
        if not chunk:
            fail("the transfer ended early")
        received += len(chunk)
    # A second PORT while the first download runs.
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    host, lport = listener.getsockname()
    ftp.putline("PORT " + ",".join(host.split(".") + [str(lport >> 8), str(lport & 255)]))
    try:
        while True:
            chunk = data.recv(65536)
            if not chunk:
                break
            received += len(chunk)
    except (ConnectionResetError, socket.timeout):
        pass
    data.close()
    listener.close()
    if received >= int(size):
        fail("the first transfer was not cut (%d bytes)" % received)
    # The control connection goes on: what the server said up to the answer to SYST (215),
    # then a full transfer.
    ftp.putcmd("SYST")
    replies = []
    while not replies or not replies[-1].startswith("215"):
        replies.append(ftp.getmultiline())
    again = retrieve(ftp, name, passive=True)
    ftp.quit()
    if len(again) != int(size):
        fail("the next transfer brought %d bytes" % len(again))
    print("cut after %d bytes; replies %r; next transfer %d bytes" % (received, replies,
                                                                     len(again)))


def held_download(port, name, size, mark_dir):
    ftp = login(port)
    ftp.voidcmd("TYPE I")
    ftp.set_pasv(True)
    data = ftp.transfercmd("RETR " + name)
    data.settimeout(BOUND)
    received = len(data.recv(65536))
    open(os.path.join(mark_dir, "holding"), "w").close()
    wait_for_go(mark_dir)
    while True:
        chunk = data.recv(65536)
        if not chunk:
            break
        received += len(chunk)
    data.close()
    ftp.voidresp()
    ftp.quit()
    if received != int(size):
        fail("received %d of %s bytes" % (received, size))
    print("held download of %d bytes" % received)


def agent_connection(server_port, certdir, name, header):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.load_verify_locations(os.path.join(certdir, "ca.pem"))
    context.load_cert_chain(os.path.join(certdir, name + ".pem"),
                            os.path.join(certdir, name + ".key"))
    raw = socket.create_connection(("127.0.0.1", int(server_port)), timeout=BOUND)
    s = context.wrap_socket(raw)
    s.sendall(header)
    return s


def hidden_port(port):
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", int(port), timeout=BOUND)
    ftp.login("anonymous", "x")
    victim = socket.socket()
    victim.bind(("127.0.0.1", 0))
    victim.listen(1)
    victim.settimeout(3)
    host, vport = victim.getsockname()
    port_line = "PORT " + ",".join(host.split(".") + [str(vport >> 8), str(vport & 255)])
    # ftplib itself refuses to send such a line.
    ftp.sock.sendall(("NOOP\n" + port_line + "\r\n").encode())
    print("reply: " + ftp.getmultiline())
    ftp.putline("RETR hello.txt")
    try:
        victim.accept()
        print("listener: reached")
    except socket.timeout:
        print("listener: nobody came")
    # The answer to that RETR, then a download that crosses the agents as it should.
    print("reply: " + ftp.getmultiline())
    print("download: %r" % retrieve(ftp, "hello.txt"))
    ftp.quit()


def read_reply(s):
    text = b""
    while not (text.endswith(b"\r\n") and text.split(b"\r\n")[-2][3:4] == b" "):
        chunk = s.recv(4096)
        if not chunk:
            fail("control connection closed after %r" % text)
        text += chunk
    return text.decode()


def intruder_verdict(s):
    """What a connection that must get no byte saw: closed, or nothing within its wait."""
    try:
        data = s.recv(4096)
    except socket.timeout:
        return "nothing within the wait"
    except (ConnectionResetError, ssl.SSLError, OSError) as e:
        return "closed (%s)" % type(e).__name__
    if data:
        fail("the intruder received %r" % data)
    return "closed"


def parked_intruder(server_port, certdir, mode):
    control = agent_connection(server_port, certdir, "legit", b"\x01" + b"\x00" * 7)
    read_reply(control)
    for command in ("USER " + USER, "PASS " + PASSWORD, "TYPE A"):
        control.sendall(command.encode() + b"\r\n")
        read_reply(control)
    if mode == "passive":
        control.sendall(b"PASV\r\n")
        reply = read_reply(control)
        numbers = [int(n) for n in reply[reply.index("(") + 1:reply.index(")")].split(",")]
        header = struct.pack("!BB4BH", 0, 1, *numbers[:4], numbers[4] * 256 + numbers[5])
        intruder = agent_connection(server_port, certdir, "intruder", header)
        intruder.settimeout(BOUND)
        verdict = intruder_verdict(intruder)
        data = agent_connection(server_port, certdir, "legit", header)
    else:
        # The intruder's data connection comes first and waits for the PORT command.
        header = struct.pack("!BB4BH", 0, 0, 127, 0, 0, 1, 40000)
        intruder = agent_connection(server_port, certdir, "intruder", header)
        intruder.settimeout(2)
        time.sleep(0.5)
        control.sendall(b"PORT 127,0,0,1,156,64\r\n")
        if not read_reply(control).startswith("200"):
            fail("PORT refused")
        data = agent_connection(server_port, certdir, "legit", header)
    control.sendall(b"LIST\r\n")
    data.settimeout(BOUND)
    listing = b""
    while True:
        chunk = data.recv(65536)
        if not chunk:
            break
        listing += chunk
    if mode == "active":
        verdict = intruder_verdict(intruder)
    print("intruder: %s" % verdict)
    print("listing: %r" % listing.decode())
    control.close()


def listening_ports(pid):
    """The ports on which the process listens, read from the kernel's tables."""
    inodes = set()
    for fd in os.listdir("/proc/%s/fd" % pid):
        try:
            target = os.readlink("/proc/%s/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    ports = set()
    with open("/proc/net/tcp") as table:
        next(table)
        for line in table:
            fields = line.split()
            if fields[3] == "0A" and fields[9] in inodes:
                ports.add(int(fields[1].split(":")[1], 16))
    return ports


def stranger(port, mode, agent_pid):
    """A stranger from 127.0.0.2 tries the rendezvous port first; then the real transfer."""
    ftp = login(port)
    ftp.voidcmd("TYPE I")
    if mode == "passive":
        reply = ftp.sendcmd("PASV")
        numbers = [int(n) for n in reply[reply.index(" ") + 1:].split(",")]
        rendezvous = numbers[4] * 256 + numbers[5]
    else:
        before = listening_ports(agent_pid)
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        host, lport = listener.getsockname()
        ftp.putcmd("PORT " + ",".join(host.split(".") + [str(lport >> 8), str(lport & 255)]))
        deadline = time.time() + BOUND
        while not listening_ports(agent_pid) - before:
            if time.time() > deadline:
                fail("no new rendezvous port in the server-mode agent %s (it listens on %r)"
                 % (agent_pid, listening_ports(agent_pid)))
            time.sleep(0.05)
        rendezvous = min(listening_ports(agent_pid) - before)
    intruder = socket.socket()
    intruder.bind(("127.0.0.2", 0))
    intruder.settimeout(BOUND)
    intruder.connect(("127.0.0.1", rendezvous))
    verdict = intruder_verdict(intruder)
    if mode == "active":
        ftp.voidresp()
    # The real transfer goes through the same rendezvous the stranger tried.
    if mode == "passive":
        data = socket.create_connection(("127.0.0.1", rendezvous), timeout=BOUND)
    ftp.putcmd("RETR hello.txt")
    reply = ftp.getresp()
    if not reply.startswith(("125", "150")):
        fail("RETR answered %r" % reply)
    if mode == "active":
        listener.settimeout(BOUND)
        data, _ = listener.accept()
    data.settimeout(BOUND)
    received = b""
    while True:
        chunk = data.recv(65536)
        if not chunk:
            break
        received += chunk
    data.close()
    ftp.voidresp()
    ftp.quit()
    print("stranger on port %d: %s" % (rendezvous, verdict))
    print("transfer: %r" % received.decode())


def idle_data(port):
    """A passive data connection that nobody opens; the control connection goes on."""
    ftp = login(port)
    print("PASV => %s" % ftp.sendcmd("PASV"))
    time.sleep(3.5)
    print("NOOP => %s" % ftp.sendcmd("NOOP"))
    ftp.quit()


def idle_agent(server_port, certdir):
    """What waits at the server-mode agent and must not wait forever: a header that never
    ends, an active data connection whose PORT never comes, and the data end parked for a
    PASV whose data connection never comes."""
    partial = agent_connection(server_port, certdir, "legit", b"\x00\x00\x7f\x00")
    parked = agent_connection(server_port, certdir, "legit",
                              struct.pack("!BB4BH", 0, 0, 127, 0, 0, 1, 40001))
    control = agent_connection(server_port, certdir, "legit", b"\x01" + b"\x00" * 7)
    read_reply(control)
    for command in ("USER " + USER, "PASS " + PASSWORD, "PASV"):
        control.sendall(command.encode() + b"\r\n")
        read_reply(control)
    for name, s in (("partial header", partial), ("parked data connection", parked)):
        s.settimeout(BOUND)
        print("%s: %s" % (name, intruder_verdict(s)))
    # The data end parked for the PASV has as long as these two; give it time to go too.
    time.sleep(3)
    control.sendall(b"NOOP\r\n")
    print("NOOP => %s" % read_reply(control).strip())


def wait_for_go(mark_dir):
    go = os.path.join(mark_dir, "go")
    deadline = time.time() + BOUND
    while not os.path.exists(go):
        if time.time() > deadline:
            fail("nobody said go")
        time.sleep(0.05)


def early_upload(server_port, certdir, mark_dir):
    """An active upload whose data connection comes first, its bytes right behind its header,
    before the PORT command has passed the server-mode agent."""
    control = agent_connection(server_port, certdir, "legit", b"\x01" + b"\x00" * 7)
    read_reply(control)
    for command in ("USER " + USER, "PASS " + PASSWORD, "TYPE I"):
        control.sendall(command.encode() + b"\r\n")
        read_reply(control)
    payload = b"bytes sent before the PORT command\n" * 100
    header = struct.pack("!BB4BH", 0, 0, 127, 0, 0, 1, 40002)
    data = agent_connection(server_port, certdir, "legit", header + payload)
    time.sleep(0.5)
    control.sendall(b"PORT 127,0,0,1,156,66\r\n")
    if not read_reply(control).startswith("200"):
        fail("PORT refused")
    # What reached the FTP server's data socket shows in the agent's status pipe ("bytes
    # in"); an FTP server that gets an upload before its STOR need not store it. Both
    # connections stay until the test has seen it.
    wait_for_go(mark_dir)
    data.close()
    print("sent %d bytes" % len(payload))


def main(argv):
    if len(argv) < 2:
        fail(__doc__)
    verb, args = argv[1], argv[2:]
    if verb == "server":
        serve(*args)
    elif verb == "long-reply-server":
        long_reply_server(*args)
    elif verb == "commands":
        commands(args[0], args[1:])
    elif verb == "long-command":
        long_command(*args)
    elif verb == "two-transfers":
        two_transfers(*args)
    elif verb == "second-port":
        second_port(*args)
    elif verb == "held-download":
        held_download(*args)
    elif verb == "stranger":
        stranger(*args)
    elif verb == "idle-data":
        idle_data(*args)
    elif verb == "idle-agent":
        idle_agent(*args)
    elif verb == "early-upload":
        early_upload(*args)
    elif verb == "hidden-port":
        hidden_port(*args)
    elif verb == "parked-intruder":
        parked_intruder(*args)
    else:
        fail("unknown verb " + verb)


if __name__ == "__main__":
    main(sys.argv)

#!/usr/bin/python3
"""Real and scripted FTP peers for the FTP tunnel tests.

  ftp_peer.py server HOME PORTFILE [prompt|late-greeting|elsewhere] [MARKDIR]
                                              pyftpdlib on 127.0.0.1, user "user" password "pw";
                                              late-greeting: it takes its connections (and
                                              greets) only once MARKDIR/go exists;
                                              elsewhere: 227 replies name 127.0.0.2
  ftp_peer.py mute-server PORTFILE            greets every connection, never reads
  ftp_peer.py long-reply-server PORTFILE      answers every connection with an endless line
  ftp_peer.py commands PORT [--login USER:PASS] CMD...
                                              logs in, sends each command, prints each reply
  ftp_peer.py long-command PORT               sends a command line without end
  ftp_peer.py two-transfers PORT FILE SIZE    two downloads on one control connection
  ftp_peer.py second-port PORT FILE SIZE      a second PORT while an active download runs
  ftp_peer.py held-download PORT FILE SIZE MARKDIR
                                              downloads part, waits for MARKDIR/go, finishes
  ftp_peer.py late-data PORT FILE MARKDIR     a passive download whose data connection comes
                                              only after the server's 226 and MARKDIR/go
  ftp_peer.py transfer PORT USER PASS MODE DIRECTION REMOTE LOCAL
                                              one transfer with ftplib: MODE passive or active,
                                              DIRECTION download (REMOTE to LOCAL) or upload
  ftp_peer.py stranger PORT                   a stranger from 127.0.0.2 tries the client-mode
                                              agent's rendezvous port first
  ftp_peer.py nobody PORT WHAT COUNT          processes of the user nobody try the client-mode
                                              agent's rendezvous first: WHAT theft (read an
                                              upload), injection (write into a download) or
                                              slowness (connect and close COUNT times)
  ftp_peer.py active-listens-not PORT AGENTPID
                                              an active download; does the server-mode agent
                                              open a port for it?
  ftp_peer.py early-commands PORT FTPDPORT MARKDIR
                                              USER, PASS, TYPE and PASV in one write before the
                                              server's greeting, then a download
  ftp_peer.py idle-data PORT MARKDIR          a PASV whose data connection never comes
  ftp_peer.py idle-agent SERVERPORT CERTDIR MARKDIR
                                              what waits at the server-mode agent in vain
  ftp_peer.py orphan-upload SERVERPORT CERTDIR USER PASS NAME
                                              a PORT and a STOR whose data connection never
                                              comes from the client side
  ftp_peer.py early-upload SERVERPORT CERTDIR MARKDIR
                                              active data bytes that come before the PORT
  ftp_peer.py hidden-port PORT                 as "anonymous", a PORT behind a bare LF in a NOOP
                                              line, naming a listener of this script; then a
                                              passive download of hello.txt
  ftp_peer.py flood PORT LINE CAP             sends LINE without reading until the agent stalls
  ftp_peer.py control-listing PORT HOME STAT  a file name that holds a line ending a STAT
                                              listing and a "227 " line; STAT of its folder
                                              (STAT spells the verb, Python escapes allowed)
                                              and a PASV in one write, then STAT alone
  ftp_peer.py direct-commands SERVERPORT CERTDIR USER PASS LINE...
                                              lines sent to the server-mode agent directly;
                                              did the FTP server connect where they said?
  ftp_peer.py parked-intruder SERVERPORT CERTDIR MODE
                                              speaks to the server-mode agent as a client-mode
                                              agent would, with a second certificate trying
                                              the parked end (MODE passive or active)

Every wait is bounded; a failed expectation ends the script with exit status 1 and a line on
standard error that says which.
"""
import ftplib
import os
import select
import socket
import ssl
import struct
import sys
import tempfile
import time

USER, PASSWORD = "user", "pw"
BOUND = 30  # seconds for any single wait


def fail(text):
    sys.stderr.write("ftp_peer: %s\n" % text)
    sys.exit(1)


def publish_port(port_file, port):
    """Writes the port where the test waits for it, whole or not at all."""
    with open(port_file + ".tmp", "w") as f:
        f.write(str(port))
    os.rename(port_file + ".tmp", port_file)


def published_listener(port_file):
    """A listening socket on a free loopback port, its port published."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(5)
    publish_port(port_file, listener.getsockname()[1])
    return listener


def serve(home, port_file, pace="prompt", mark_dir=""):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer

    authorizer = DummyAuthorizer()
    authorizer.add_user(USER, PASSWORD, home, perm="elradfmwMT")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.timeout = 120
    if pace == "elsewhere":
        # PASV replies name another host than the one the agent connected to.
        handler.masquerade_address = "127.0.0.2"
    server = FTPServer(("127.0.0.1", 0), handler)
    publish_port(port_file, server.address[1])
    if pace == "late-greeting":
        # Connections wait in the listener's queue, with what was sent on them, until the
        # test says go; then each is taken and greeted.
        wait_for_go(mark_dir)
    server.serve_forever()


def mute_server(port_file):
    """Greets every connection and never reads from it."""
    listener = published_listener(port_file)
    held = []
    while True:
        conn, _ = listener.accept()
        conn.sendall(b"220 Listening to nobody\r\n")
        held.append(conn)


def long_reply_server(port_file):
    listener = published_listener(port_file)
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


def connect_when_listening(port):
    """A connection to a port on 127.0.0.1 whose listener may still be on its way."""
    deadline = time.time() + BOUND
    while True:
        try:
            return socket.create_connection(("127.0.0.1", int(port)), timeout=BOUND)
        except ConnectionRefusedError:
            if time.time() > deadline:
                raise
            time.sleep(0.05)


def connect_ftp(port):
    """ftplib's connect, on a connection made as connect_when_listening makes it."""
    ftp = ftplib.FTP(timeout=BOUND)
    ftp.sock = connect_when_listening(port)
    ftp.af = ftp.sock.family
    ftp.file = ftp.sock.makefile("r", encoding=ftp.encoding)
    ftp.welcome = ftp.getresp()
    return ftp


def login(port):
    ftp = connect_ftp(port)
    ftp.login(USER, PASSWORD)
    return ftp


def commands(port, lines):
    if lines and lines[0] == "--login":
        user, password = lines[1].split(":", 1)
        lines = lines[2:]
        ftp = connect_ftp(port)
        ftp.login(user, password)
    else:
        ftp = login(port)
    for line in lines:
        ftp.putline(line)
        try:
            reply = ftp.getmultiline()
        except EOFError:
            reply = "<closed>"
        except ConnectionResetError:
            reply = "<reset>"
        print("%s => %s" % (line, reply))
    sys.stdout.flush()
    ftp.close()


def long_command(port):
    s = connect_when_listening(port)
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
    # The control connection goes on: the replies to the PORT, to the cut RETR (which may
    # come after the next one, when the server sees its data connection end late) and to
    # SYST (215), then a full transfer.
    ftp.putcmd("SYST")
    replies = []
    while len(replies) < 3 or not any(r.startswith("215") for r in replies):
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
    received += len(read_to_end(data))
    data.close()
    ftp.voidresp()
    ftp.quit()
    if received != int(size):
        fail("received %d of %s bytes" % (received, size))
    print("held download of %d bytes" % received)


def late_data(port, name, mark_dir):
    """PASV and RETR, and the data connection only once the server has answered 226 and the
    test says go: the whole file has then crossed both agents before the client connects."""
    ftp = login(port)
    ftp.voidcmd("TYPE I")
    host, data_port = ftplib.parse227(ftp.sendcmd("PASV"))
    ftp.putcmd("RETR " + name)
    print("reply: %s" % ftp.getresp()[:3])
    print("reply: %s" % ftp.getresp()[:3])
    open(os.path.join(mark_dir, "replied"), "w").close()
    wait_for_go(mark_dir)
    data = socket.create_connection((host, data_port), timeout=BOUND)
    received = b""
    try:
        received += read_to_end(data)
        end = "clean"
    except ConnectionResetError:
        end = "reset"
    data.close()
    print("download: %r" % received)
    print("end: %s" % end)
    ftp.quit()


def agent_connection(server_port, certdir, name, header):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.load_verify_locations(os.path.join(certdir, "ca.pem"))
    context.load_cert_chain(os.path.join(certdir, name + ".pem"),
                            os.path.join(certdir, name + ".key"))
    raw = connect_when_listening(server_port)
    s = context.wrap_socket(raw)
    s.sendall(header)
    return s


def agent_took_all(s):
    """Waits until the agent has read every byte sent on the connection: its socket's receive
    queue in the kernel's table is empty."""
    mine, theirs = s.getsockname()[1], s.getpeername()[1]
    deadline = time.time() + BOUND
    while True:
        with open("/proc/net/tcp") as table:
            next(table)
            for line in table:
                fields = line.split()
                if (int(fields[1].split(":")[1], 16) == theirs
                        and int(fields[2].split(":")[1], 16) == mine
                        and int(fields[4].split(":")[1], 16) == 0):
                    return
        if time.time() > deadline:
            fail("the agent did not read what was sent on port %d" % mine)
        time.sleep(0.02)


def hidden_port(port):
    ftp = connect_ftp(port)
    ftp.login("anonymous", "x")
    victim = socket.socket()
    victim.bind(("127.0.0.1", 0))
    victim.listen(1)
    host, vport = victim.getsockname()
    port_line = "PORT " + ",".join(host.split(".") + [str(vport >> 8), str(vport & 255)])
    # ftplib itself refuses to send such a line.
    ftp.sock.sendall(("NOOP\n" + port_line + "\r\n").encode())
    print("reply: " + ftp.getmultiline())
    # vsftpd connects to a PORT address before it answers the RETR.
    ftp.putline("RETR hello.txt")
    print("reply: " + ftp.getmultiline())
    print("listener: %s" % ("nobody came" if nobody_came(victim) else "reached"))
    # Then a download that crosses the agents as it should.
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
        agent_took_all(intruder)
        control.sendall(b"PORT 127,0,0,1,156,64\r\n")
        if not read_reply(control).startswith("200"):
            fail("PORT refused")
        data = agent_connection(server_port, certdir, "legit", header)
    control.sendall(b"LIST\r\n")
    data.settimeout(BOUND)
    listing = b""
    listing += read_to_end(data)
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


def stranger(port):
    """A stranger from 127.0.0.2 tries the client-mode agent's rendezvous port first; then the
    real transfer goes through the same port."""
    ftp = login(port)
    ftp.voidcmd("TYPE I")
    rendezvous = passive_port(ftp)
    intruder = socket.socket()
    intruder.bind(("127.0.0.2", 0))
    intruder.settimeout(BOUND)
    intruder.connect(("127.0.0.1", rendezvous))
    verdict = intruder_verdict(intruder)
    data = socket.create_connection(("127.0.0.1", rendezvous), timeout=BOUND)
    received = finish_download(ftp, data, "hello.txt")
    ftp.quit()
    print("stranger on port %d: %s" % (rendezvous, verdict))
    print("transfer: %r" % received.decode())


def passive_port(ftp):
    """The port a PASV's reply names."""
    reply = ftp.sendcmd("PASV")
    numbers = [int(n) for n in reply[reply.index("(") + 1 if "(" in reply else 4:]
               .split(")")[0].split(",")]
    return numbers[4] * 256 + numbers[5]


def read_to_end(data):
    """Reads a data connection until its peer ends it; a reset or timeout raises. The chunks
    are joined once at the end: adding each to a bytes object copies all before it again."""
    chunks = []
    while True:
        chunk = data.recv(65536)
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)


def finish_download(ftp, data, name):
    """Asks for the file over a data connection that is already open and reads it whole."""
    ftp.putcmd("RETR " + name)
    reply = ftp.getresp()
    if not reply.startswith(("125", "150")):
        fail("RETR answered %r" % reply)
    data.settimeout(BOUND)
    received = b""
    received += read_to_end(data)
    data.close()
    ftp.voidresp()
    return received


def as_nobody(body):
    """Runs body() in a child process of the user nobody; its exit status."""
    child = os.fork()
    if child == 0:
        code = 1
        try:
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)
            code = body()
        finally:
            os._exit(code)
    _, status = os.waitpid(child, 0)
    return os.waitstatus_to_exitcode(status)


def nobody(port, what, count):
    """Processes of the user nobody try the rendezvous port that the client-mode agent opened
    for a PASV, before the FTP client: to read an upload, to write into a download, or to
    connect and close again and again. Then the FTP client's own transfer goes through."""
    ftp = login(port)
    ftp.voidcmd("TYPE I")
    rendezvous = passive_port(ftp)

    def attempt(payload):
        s = socket.create_connection(("127.0.0.1", rendezvous), timeout=BOUND)
        if payload:
            try:
                s.sendall(payload)
            except OSError:
                pass
        verdict = intruder_verdict(s)
        s.close()
        return 0 if verdict.startswith("closed") else 2

    if what == "slowness":
        def body():
            for _ in range(int(count)):
                s = socket.create_connection(("127.0.0.1", rendezvous), timeout=BOUND)
                s.close()
            return 0
    else:
        body = lambda: attempt(b"injected by nobody\n" * 100 if what == "injection" else b"")
    print("nobody: exit %d" % as_nobody(body))
    data = socket.create_connection(("127.0.0.1", rendezvous), timeout=BOUND)
    if what == "theft":
        payload = os.urandom(1 << 20)
        ftp.putcmd("STOR stolen.bin")
        reply = ftp.getresp()
        if not reply.startswith(("125", "150")):
            fail("STOR answered %r" % reply)
        data.sendall(payload)
        data.close()
        ftp.voidresp()
        print("uploaded %d bytes, sha256 %s" % (len(payload), sha256(payload)))
    else:
        received = finish_download(ftp, data, "big.bin")
        print("downloaded %d bytes, sha256 %s" % (len(received), sha256(received)))
    ftp.quit()


def sha256(data):
    import hashlib
    return hashlib.sha256(data).hexdigest()


def active_listens_not(port, agent_pid):
    """An active download whose PORT the server-mode agent has answered: the agent's listening
    ports before the PORT and while the FTP server sends the file are the same."""
    ftp = login(port)
    ftp.voidcmd("TYPE I")
    before = listening_ports(agent_pid)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    host, lport = listener.getsockname()
    reply = ftp.sendcmd("PORT " + ",".join(host.split(".") + [str(lport >> 8), str(lport & 255)]))
    print("PORT => %s" % reply)
    ftp.putcmd("RETR big.bin")
    reply = ftp.getresp()
    if not reply.startswith(("125", "150")):
        fail("RETR answered %r" % reply)
    listener.settimeout(BOUND)
    data, _ = listener.accept()
    data.settimeout(BOUND)
    received = data.recv(65536)
    during = listening_ports(agent_pid)
    received += read_to_end(data)
    data.close()
    ftp.voidresp()
    ftp.quit()
    print("new listening ports: %r" % sorted(during - before))
    print("downloaded %d bytes" % len(received))


def early_commands(port, ftpd_port, mark_dir):
    """Logs in and asks for passive mode in one write, before the FTP server has greeted (the
    server takes the connection only on MARKDIR/go, which this writes once the commands wait at
    the server), then downloads through the reply's port."""
    s = socket.create_connection(("127.0.0.1", int(port)), timeout=BOUND)
    commands = ("USER %s\r\nPASS %s\r\nTYPE I\r\nPASV\r\n" % (USER, PASSWORD)).encode()
    s.sendall(commands)
    server_holds(int(ftpd_port), len(commands))
    open(os.path.join(mark_dir, "go"), "w").close()
    replies = []
    text = b""
    while len(replies) < 5:
        chunk = s.recv(4096)
        if not chunk:
            fail("closed after %r" % text)
        text += chunk
        lines = text.split(b"\r\n")
        text = lines.pop()
        replies += [line.decode() for line in lines if line[3:4] == b" "]
    for reply in replies:
        print("reply: %s" % reply)
    numbers = [int(n) for n in replies[4][4:].split("(")[-1].split(")")[0].split(",")]
    data = socket.create_connection(
        (".".join(map(str, numbers[:4])), numbers[4] * 256 + numbers[5]), timeout=BOUND)
    s.sendall(b"RETR hello.txt\r\n")
    received = b""
    data.settimeout(BOUND)
    received += read_to_end(data)
    print("download: %r" % received)


def server_holds(ftpd_port, count):
    """Waits until a connection to the FTP server's port holds `count` bytes that the server
    has not read yet: the commands have crossed both agents."""
    deadline = time.time() + BOUND
    while True:
        with open("/proc/net/tcp") as table:
            next(table)
            for line in table:
                fields = line.split()
                if (int(fields[1].split(":")[1], 16) == ftpd_port and fields[3] == "01"
                        and int(fields[4].split(":")[1], 16) >= count):
                    return
        if time.time() > deadline:
            fail("the commands did not reach the FTP server")
        time.sleep(0.02)


def idle_data(port, mark_dir):
    """A passive data connection that nobody opens; the control connection goes on once
    MARKDIR/go says the rendezvous has expired."""
    ftp = login(port)
    print("PASV => %s" % ftp.sendcmd("PASV"))
    sys.stdout.flush()
    wait_for_go(mark_dir)
    print("NOOP => %s" % ftp.sendcmd("NOOP"))
    ftp.quit()


def idle_agent(server_port, certdir, mark_dir):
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
    # The data end parked for the PASV has as long as these two; MARKDIR/go says it went too.
    sys.stdout.flush()
    wait_for_go(mark_dir)
    control.sendall(b"NOOP\r\n")
    print("NOOP => %s" % read_reply(control).strip())


def wait_for_go(mark_dir):
    go = os.path.join(mark_dir, "go")
    deadline = time.time() + BOUND
    while not os.path.exists(go):
        if time.time() > deadline:
            fail("nobody said go")
        time.sleep(0.05)


def orphan_upload(server_port, certdir, user, password, name):
    """Speaks to the server-mode agent as a client-mode agent would: a PORT and a STOR whose data
    connection never comes from the client side. Prints the STOR's replies."""
    control = agent_connection(server_port, certdir, "legit", b"\x01" + b"\x00" * 7)
    control.settimeout(BOUND)
    read_reply(control)
    for command in ("USER " + user, "PASS " + password, "TYPE I", "PORT 127,0,0,1,156,70"):
        control.sendall(command.encode() + b"\r\n")
        print("%s => %s" % (command, read_reply(control).strip()))
    control.sendall(b"STOR " + name.encode() + b"\r\n")
    replies = read_reply(control).strip()
    if replies[0] == "1":
        replies += " | " + read_reply(control).strip()
    print("STOR => %s" % replies)
    control.close()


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
    agent_took_all(data)
    control.sendall(b"PORT 127,0,0,1,156,66\r\n")
    if not read_reply(control).startswith("200"):
        fail("PORT refused")
    # What reached the FTP server's data socket shows in the agent's status pipe ("bytes
    # in"); an FTP server that gets an upload before its STOR need not store it. Both
    # connections stay until the test has seen it.
    wait_for_go(mark_dir)
    data.close()
    print("sent %d bytes" % len(payload))


def flood(port, line, cap):
    """Sends LINE (with CR LF) again and again without reading a reply, until the agent stops
    taking bytes (nothing goes out for STALL seconds) or CAP bytes have gone."""
    stall = 5
    s = connect_when_listening(port)
    # A send buffer of a fixed size: what the kernel holds on this side stays small.
    s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 16)
    read_reply(s)
    chunk = (line + "\r\n").encode() * (65536 // (len(line) + 2))
    s.setblocking(False)
    sent = 0
    while sent < int(cap):
        _, writable, _ = select.select([], [s], [], stall)
        if not writable:
            print("stalled after %d bytes" % sent)
            return
        try:
            sent += s.send(chunk)
        except BlockingIOError:
            pass
    print("took all %d bytes" % sent)


def nobody_came(listener):
    """True when no connection waits at the listener; asked once what had to reach it has."""
    listener.setblocking(False)
    try:
        listener.accept()
        return False
    except BlockingIOError:
        return True


def control_listing(port, home, stat):
    """A file whose name holds the line "213 x", which ends a STAT reply for anyone who counts
    replies, and behind it a "227 " line naming an internal service on the FTP server's own
    host. A STAT of its folder (the verb spelt `stat`, with Python escapes and UTF-8), a PASV and
    a NOOP in one write, then STAT alone, then a download through the PASV's port; then whether
    the internal service was reached."""
    internal = socket.socket()
    internal.bind(("127.0.0.1", 0))
    internal.listen(1)
    iport = internal.getsockname()[1]
    # A folder of its own, so that the names of earlier calls list nothing here.
    folder = tempfile.mkdtemp(prefix="up", dir=home)
    name = "y\r\n213 x\r\n227 Entering Passive Mode (127,0,0,1,%d,%d)." % (iport >> 8, iport & 255)
    open(os.path.join(folder, name), "w").close()
    ftp = login(port)
    ftp.voidcmd("TYPE I")
    verb = stat.encode("latin-1").decode("unicode_escape").encode("latin-1")
    ftp.sock.sendall(verb + b" /" + os.path.basename(folder).encode() + b"\r\nPASV\r\nNOOP\r\n")
    replies = [ftp.getmultiline() for _ in range(3)]
    for reply in replies:
        print("reply: %s" % reply.replace("\n", " | "))
    status = ftp.sendcmd("STAT")
    print("status: %s" % status.split("\n")[0])
    numbers = [int(n) for n in replies[1][4:].split(",")]
    data = socket.create_connection(("127.0.0.1", numbers[4] * 256 + numbers[5]), timeout=BOUND)
    print("download: %r" % finish_download(ftp, data, "hello.txt"))
    ftp.quit()
    # Whatever the lines made an agent connect to was connected before the NOOP's answer.
    print("internal service: %s" % ("nobody came" if nobody_came(internal) else "reached"))


def transfer(port, user, password, mode, direction, remote, local):
    """One transfer with python's ftplib, as its users write it."""
    ftp = ftplib.FTP(timeout=BOUND)
    ftp.connect("127.0.0.1", int(port))
    ftp.login(user, password)
    ftp.set_pasv(mode == "passive")
    if direction == "download":
        with open(local, "wb") as f:
            ftp.retrbinary("RETR " + remote, f.write)
    else:
        with open(local, "rb") as f:
            ftp.storbinary("STOR " + remote, f)
    ftp.quit()
    print("%s %s done" % (mode, direction))


def direct_commands(server_port, certdir, user, password, *lines):
    """Speaks to the server-mode agent as a client-mode agent would, and sends each line
    (Python escapes allowed; {port} is "127,0,0,1,p1,p2" and {eport} "|1|127.0.0.1|p|" of a
    listener of this script), then a LIST: whether the FTP server came to the listener."""
    control = agent_connection(server_port, certdir, "legit", b"\x01" + b"\x00" * 7)
    control.settimeout(BOUND)
    read_reply(control)
    for command in ("USER " + user, "PASS " + password):
        control.sendall(command.encode() + b"\r\n")
        read_reply(control)
    for line in lines:
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        lport = listener.getsockname()[1]
        text = line.encode().decode("unicode_escape").format(
            port="127,0,0,1,%d,%d" % (lport >> 8, lport & 255), eport="|1|127.0.0.1|%d|" % lport)
        # A server that took the address connects at the LIST; the answer to SYST (215)
        # comes after everything the line and the LIST brought.
        control.sendall(text.encode("latin-1") + b"\r\nLIST\r\nSYST\r\n")
        replies = ""
        while not any(r.startswith("215 ") for r in replies.split("\r\n")):
            replies += read_reply(control)
        print("%s => %s; listener: %s" % (line, replies.strip().replace("\r\n", " | "),
                                          "nobody came" if nobody_came(listener) else "reached"))
        listener.close()
    control.close()


def main(argv):
    if len(argv) < 2:
        fail(__doc__)
    verb, args = argv[1], argv[2:]
    if verb == "server":
        serve(*args)
    elif verb == "mute-server":
        mute_server(*args)
    elif verb == "flood":
        flood(*args)
    elif verb == "control-listing":
        control_listing(*args)
    elif verb == "transfer":
        transfer(*args)
    elif verb == "nobody":
        nobody(*args)
    elif verb == "active-listens-not":
        active_listens_not(*args)
    elif verb == "early-commands":
        early_commands(*args)
    elif verb == "direct-commands":
        direct_commands(*args)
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
    elif verb == "late-data":
        late_data(*args)
    elif verb == "stranger":
        stranger(*args)
    elif verb == "idle-data":
        idle_data(*args)
    elif verb == "idle-agent":
        idle_agent(*args)
    elif verb == "orphan-upload":
        orphan_upload(*args)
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

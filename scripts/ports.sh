# free_port: a port on 127.0.0.1 that nothing holds now, for a program the script starts later.
# It is drawn below the range the kernel hands out for outgoing connections and port-0 binds:
# a port from that range can be taken by any connection made on the computer between this
# pick and the program's bind, seconds later on a busy machine.
free_port() {
  python3 - <<'PICK'
import random, socket
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
def bindable(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return s.getsockname()[1]
        except OSError:
            return 0
below = range(10000, low)
picks = [random.choice(below) for _ in range(200)] if below else []
port = next((p for p in picks if bindable(p)), 0) or bindable(0)
print(port)
PICK
}

// The process-wide proxy settings: whether outgoing SSL connections go straight to their peer or
// through an HTTP CONNECT proxy. The console server sets them once at start from its
// environment, before any connection exists; the proxy connect stage reads them on every
// connect. Unset, they are empty and every connection is direct.
#pragma once

namespace zub {

// Stores copies of the proxy host, the proxy port (number or service name) and the list of
// addresses reached directly (';'-separated; null means empty). A null host or port changes
// nothing.
void sslproxy_configure(const char* host, const char* port, const char* direct);

// The settings as they stand (never null; empty when unset).
const char* sslproxy_host();
const char* sslproxy_port();
const char* sslproxy_direct();

// The proxy is used only when both its host and its port are non-empty.
bool sslproxy_in_use();

// Back to the empty settings of program start.
void sslproxy_clear();

}  // namespace zub

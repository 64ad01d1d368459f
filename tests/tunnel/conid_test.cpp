/*
 * Checks the eight-byte header that names a connection, and the socket ends that carry it. The
 * first tests fix its byte layout, its equality and its passage through an rwbuf, where a short
 * read must consume nothing. The later ones check the texts that name each kind of socket and the
 * process-wide list where an end is parked until a lookup with an equal header takes it out. That
 * list outlives a single test, so the counts hold only if each test leaves it empty.
 */
#include "tunnel/conid.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "iolib/rwbuf.h"
#include "tunnel/pairsocket.h"
#include "tunnel/simpledata.h"
#include "tunnel/sockettype.h"
#include "tunnel/stdssl.h"

namespace zub {
namespace {

struct header_case {
  int is_new;
  int passive;
  uint32_t address;
  uint32_t port;
  // Byte 0 is the new flag, byte 1 the passive flag, then four address bytes and two port bytes,
  // both high byte first: 2000 is 0x07D0, so it ends in 07 D0.
  std::array<unsigned char, 8> wire;
};

const header_case header_cases[] = {
    {1, 0, 0, 0, {1, 0, 0, 0, 0, 0, 0, 0}},
    {0, 1, 0xC0A80102u, 2000, {0, 1, 0xC0, 0xA8, 0x01, 0x02, 0x07, 0xD0}},
    {5, 7, 0x7F000001u, 0xFFFF, {1, 1, 0x7F, 0, 0, 1, 0xFF, 0xFF}},   // flags stored as 0/1
    {0, 0, 0xFFFFFFFFu, 0x12345, {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x23, 0x45}},  // low 16 bits
};

TEST(Conid, WireImageTable) {
  for (const header_case& c : header_cases) {
    conid header(c.is_new, c.passive, c.address, c.port);
    EXPECT_EQ(std::memcmp(header.raw(), c.wire.data(), 8), 0) << "address " << c.address;
    EXPECT_EQ(header.is_new(), c.wire[0]);
    EXPECT_EQ(header.is_passive(), c.wire[1]);
    EXPECT_EQ(header.address(), c.address);
    // The header keeps 16 bits of the port, so 0x12345 comes back as 0x2345.
    EXPECT_EQ(header.port(), c.port & 0xFFFF);
    conid copy;
    copy.assign_raw(c.wire.data());
    EXPECT_TRUE(copy == header);
  }
}

TEST(Conid, EqualityNeedsAllEightBytes) {
  EXPECT_TRUE(conid(0, 1, 0x0A000001, 21) == conid(0, 1, 0x0A000001, 21));
  EXPECT_FALSE(conid(0, 1, 0x0A000001, 21) == conid(0, 1, 0x0A000001, 20));
  EXPECT_FALSE(conid(0, 1, 0x0A000001, 21) == conid(0, 1, 0x0A000002, 21));
  EXPECT_FALSE(conid(1, 0, 0, 0) == conid(0, 0, 0, 0));
}

// The bytes must be copied between the two calls: reserve gives room for n bytes, and commit then
// counts them as content.
void append(rwbuf& buffer, const char* bytes, int n) {
  std::memcpy(buffer.reserve(n), bytes, n);
  buffer.commit(n);
}

TEST(Conid, WriteAppendsAndReadWaitsForEightBytes) {
  rwbuf stream(nullptr);
  append(stream, "AB", 2);
  conid sent(0, 1, 0xC0A80102u, 2000);
  ASSERT_EQ(sent.write(stream), 1);
  int length = 0;
  // This points into the stream's own storage, so the stream must stay unchanged while the other
  // buffers are filled from it.
  const char* wire = stream.data(length);
  // Two bytes were there before and the header adds eight, which shows that write appends and does
  // not overwrite.
  ASSERT_EQ(length, 10);
  EXPECT_EQ(std::memcmp(wire + 2, sent.raw(), 8), 0);

  // A receiver that got only 7 header bytes leaves them where they are.
  rwbuf partial(nullptr);
  append(partial, wire + 2, 7);
  conid received;
  EXPECT_EQ(received.read(partial), 0);
  EXPECT_EQ(partial.size(), 7);
  // The failed read must also leave the receiving header at its default value, not half filled.
  EXPECT_TRUE(received == conid());

  // With 10 bytes the first 8 are the header and 2 stay.
  rwbuf full(nullptr);
  append(full, wire + 2, 8);
  append(full, "xy", 2);
  EXPECT_EQ(received.read(full), 1);
  EXPECT_TRUE(received == sent);
  ASSERT_EQ(full.size(), 2);
  EXPECT_EQ(std::string(full.data(length), 2), "xy");
}

TEST(SocketKinds, NamesOfTheSystem) {
  struct kind_case {
    const char* constant;
    const char* shown;
  };
  const kind_case kinds[] = {
      {kind::data_connection, "data connection"},
      {kind::ssl_connection, "SSL connection"},
      {kind::ftp_control, "FTP control connection"},
      {kind::ftp_data, "FTP data connection"},
      {kind::ssl_ftp, "SSL-FTP connection"},
      {kind::ftp_client_rendezvous, "FTP client rendezvous"},
      {kind::ftp_server, "FTP server"},
      {kind::ftp_server_rendezvous, "FTP server rendezvous"},
      {kind::progress_client, "Progress client"},
      {kind::progress_client_rendezvous, "Progress client rendezvous"},
      {kind::ssl_progress, "SSL-Progress connection"},
      {kind::progress_server, "Progress server"},
      {kind::progress_data, "Progress data connection"},
      {kind::oracle_client, "Oracle client"},
      {kind::oracle_client_rendezvous, "Oracle client rendezvous"},
      {kind::ssl_oracle, "SSL-Oracle connection"},
      {kind::oracle_server, "Oracle server"},
      {kind::oracle_data, "Oracle data connection"},
      {kind::mssql_server, "MS SQL server"},
      {kind::http_server, "HTTP server"},
  };
  for (const kind_case& k : kinds) EXPECT_STREQ(k.constant, k.shown);
}

TEST(SocketKinds, EndsCarryTheirKindAndHeader) {
  conid header(1, 0, 0, 0);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  simpledata plain(nullptr, nullptr, pair[0], header);
  // Even an invalid end must report its kind and be deletable.
  stdssl* ssl = new stdssl(nullptr, nullptr, pair[1], header);  // no session: invalid
  EXPECT_EQ(plain.kind_name(), "data connection");
  EXPECT_EQ(ssl->kind_name(), "SSL connection");
  // The cast selects the header part of the socket object, so the comparison covers only those
  // eight bytes.
  EXPECT_TRUE(static_cast<const conid&>(plain) == header);
  EXPECT_FALSE(ssl->is_valid());
  delete ssl;
}

TEST(UnpairedLists, FirstParkedEndWithEqualHeaderIsTaken) {
  conid wanted(0, 1, 0x7F000001, 4000);
  conid other(0, 1, 0x7F000001, 4001);
  pairsocket first(nullptr, nullptr, wanted);
  pairsocket second(nullptr, nullptr, wanted);
  pairsocket third(nullptr, nullptr, other);
  // The non-matching end is parked first, so a lookup that ignored the header would return it
  // instead of the first match.
  park_pairsocket(&third);
  park_pairsocket(&first);
  park_pairsocket(&second);
  EXPECT_EQ(find_unpaired_pairsocket(wanted), &first);
  // The same lookup now gives the second end because the first call removed its match; a third
  // call finds none, and only the end with port 4001 remains.
  EXPECT_EQ(find_unpaired_pairsocket(wanted), &second);
  EXPECT_EQ(find_unpaired_pairsocket(wanted), nullptr);
  EXPECT_EQ(unpaired_pairsockets().count(), 1);
  // An end that goes while parked leaves the list by itself.
  {
    pairsocket parked(nullptr, nullptr, wanted);
    park_pairsocket(&parked);
    EXPECT_EQ(unpaired_pairsockets().count(), 2);
  }
  EXPECT_EQ(unpaired_pairsockets().count(), 1);
  // Taking the last end also empties the shared list before these local objects are destroyed.
  EXPECT_EQ(find_unpaired_pairsocket(other), &third);
  EXPECT_EQ(find_unpaired_sslpairsocket(other), nullptr);
}

}  // namespace
}  // namespace zub

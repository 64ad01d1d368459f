// Subject names typed as /KEY=VALUE/KEY=VALUE... for certificate requests.

#include "secconf/secconf_keys.h"

#include "secconf/ossl_ptr.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <string>
#include <string_view>

namespace zub {

namespace {

int subject_key_nid(const std::string& key)
{
    const int nid = OBJ_sn2nid(key.c_str());
    if (nid != NID_undef)
        return nid;
    // Older tools wrote the e-mail component as "Email"; the library now calls it
    // emailAddress.
    if (key == "Email")
        return NID_pkcs9_emailAddress;
    return NID_undef;
}

// The string type of a value: the narrowest of PrintableString, IA5String and T61String that
// holds it, adjusted for the attributes that need another; -1 when the value cannot be one.
int fix_dn_string_type(int nid, const std::string& value)
{
    int type = ASN1_PRINTABLE_type(reinterpret_cast<const unsigned char*>(value.data()),
                                   static_cast<int>(value.size()));
    switch (nid) {
    case NID_pkcs9_emailAddress:
        return V_ASN1_IA5STRING;
    case NID_commonName:
    case NID_pkcs9_challengePassword:
        return type == V_ASN1_IA5STRING ? V_ASN1_T61STRING : type;
    case NID_pkcs9_unstructuredName:
        return type == V_ASN1_T61STRING ? -1 : V_ASN1_IA5STRING;
    default:
        return type;
    }
}

bool add_dn_entry(X509_NAME* name, std::string_view component)
{
    const std::size_t equals = component.find('=');
    if (equals == std::string_view::npos)
        return false;
    const std::string key(component.substr(0, equals));
    const std::string value(component.substr(equals + 1));
    const int nid = subject_key_nid(key);
    if (nid == NID_undef || value.empty())
        return false;
    const int type = fix_dn_string_type(nid, value);
    if (type < 0)
        return false;
    x509_name_entry_ptr entry(X509_NAME_ENTRY_create_by_NID(
        nullptr, nid, type, reinterpret_cast<const unsigned char*>(value.data()),
        static_cast<int>(value.size())));
    return entry && X509_NAME_add_entry(name, entry.get(), -1, 0);
}

} // namespace

X509_NAME* parse_dn(const char* subject)
{
    if (!subject || subject[0] != '/')
        return nullptr;
    x509_name_ptr name(X509_NAME_new());
    if (!name)
        return nullptr;
    std::string_view rest(subject + 1);
    while (true) {
        const std::size_t slash = rest.find('/');
        if (!add_dn_entry(name.get(), rest.substr(0, slash)))
            return nullptr;
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    return name.release();
}

} // namespace zub

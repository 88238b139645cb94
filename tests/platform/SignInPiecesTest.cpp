// ID token verification against fresh keys, and the OAuth helpers the sign-in kits share.

#include "platform/HttpClient.h"
#include "platform/IdToken.h"
#include "platform/OAuth.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestSigningKeys.h"

#include <future>
#include <gtest/gtest.h>

namespace tessarin {
namespace {

using testing::TestSigningKey;

constexpr std::int64_t kNow = 1'800'000'000;

Dict goodClaims() {
    return Dict{{"iss", "https://issuer.test"},
                {"aud", "client-1"},
                {"sub", "user-7"},
                {"exp", kNow + 600},
                {"iat", kNow},
                {"nonce", "n-123"}};
}

idtoken::Expectations expectations() {
    idtoken::Expectations e;
    e.issuers = {"https://issuer.test"};
    e.audience = "client-1";
    e.nonce = "n-123";
    e.now = kNow;
    return e;
}

TEST(IdToken, AcceptsGoodTokensOfBothAlgorithms) {
    for (auto kind : {TestSigningKey::Kind::RS256, TestSigningKey::Kind::ES256}) {
        TestSigningKey key(kind);
        auto result = idtoken::verify(key.sign(goodClaims()), TestSigningKey::jwks({&key}), expectations());
        ASSERT_TRUE(result.claims) << result.error;
        EXPECT_EQ(idtoken::claimText(*result.claims, "sub"), "user-7");
    }
}

TEST(IdToken, RefusesHostileTokens) {
    TestSigningKey key(TestSigningKey::Kind::RS256, "k1");
    TestSigningKey other(TestSigningKey::Kind::RS256, "k1"); // same kid, another key: a forgery
    TestSigningKey ec(TestSigningKey::Kind::ES256, "k1");
    std::string keys = TestSigningKey::jwks({&key});
    auto with = [](std::string_view name, Value value) {
        Dict claims = goodClaims();
        claims.insert_or_assign(std::string(name), std::move(value));
        return claims;
    };
    std::string good = key.sign(goodClaims());
    std::string unsignedToken = good.substr(0, good.rfind('.') + 1);
    std::string noneHeader = idtoken::base64UrlEncode(R"({"alg":"none","kid":"k1"})") +
                             good.substr(good.find('.'), good.rfind('.') - good.find('.') + 1);
    std::string hmacHeader =
        idtoken::base64UrlEncode(R"({"alg":"HS256","kid":"k1"})") + good.substr(good.find('.'));
    Dict wrongAudiences = goodClaims();
    wrongAudiences.insert_or_assign("aud", Array{"a", "b"});
    struct Case {
        const char* what;
        std::string token;
        std::string error;
    } cases[] = {
        {"forged signature", other.sign(goodClaims()), "bad signature"},
        {"alg none", noneHeader, "signature algorithm not accepted"},
        {"HMAC with the public key", hmacHeader, "signature algorithm not accepted"},
        {"empty signature", unsignedToken, "bad signature"},
        {"EC token against an RSA key", ec.sign(goodClaims()), "no key for the token"},
        {"expired", key.sign(with("exp", kNow - 61)), "token expired"},
        {"no expiry", key.sign([] {
             Dict c = goodClaims();
             c.erase("exp");
             return c;
         }()),
         "token without expiry"},
        {"issued later", key.sign(with("iat", kNow + 3600)), "token issued in the future"},
        {"other issuer", key.sign(with("iss", "https://evil.test")), "unexpected issuer"},
        {"other audience", key.sign(with("aud", "client-2")), "token issued for another audience"},
        {"audience list without us", key.sign(wrongAudiences), "token issued for another audience"},
        {"other nonce", key.sign(with("nonce", "n-999")), "nonce mismatch"},
        {"no nonce", key.sign([] {
             Dict c = goodClaims();
             c.erase("nonce");
             return c;
         }()),
         "nonce mismatch"},
        {"two parts", "abc.def", "not a signed token"},
        {"four parts", good + ".x", "not a signed token"},
        {"payload not JSON", "eyJhbGciOiJSUzI1NiJ9.bm90IGpzb24.AAAA", "malformed token"},
        {"bad base64url", "e$J.e30.AA", "malformed token"},
    };
    for (const auto& c : cases) {
        auto result = idtoken::verify(c.token, keys, expectations());
        EXPECT_FALSE(result.claims) << c.what;
        EXPECT_EQ(result.error, c.error) << c.what;
    }
    // A blank expected nonce never matches, not even a blank claim.
    auto blank = expectations();
    blank.nonce = "";
    EXPECT_EQ(idtoken::verify(key.sign(with("nonce", "")), keys, blank).error, "nonce mismatch");
    // An unknown kid is reported as such, so that the key set is fetched again.
    TestSigningKey rotated(TestSigningKey::Kind::RS256, "k2");
    EXPECT_TRUE(idtoken::verify(rotated.sign(goodClaims()), keys, expectations()).unknownKey);
    // A key set that is no key set.
    for (const char* broken :
         {"", "[]", R"({"keys":{}})", R"({"keys":[1,"x",{"kty":"RSA","kid":"k1","n":"AQ","e":"AQAB"}]})"})
        EXPECT_FALSE(idtoken::verify(good, broken, expectations()).claims) << broken;
}

TEST(IdToken, VerifierFetchesKeysOnceMoreForARotatedKey) {
    TestSigningKey first(TestSigningKey::Kind::RS256, "k1");
    TestSigningKey second(TestSigningKey::Kind::ES256, "k2");
    testing::LoopbackHttpServer server;
    std::string served = TestSigningKey::jwks({&first});
    server.on("/keys", [&](const testing::LoopbackRequest&) {
        return testing::LoopbackReply::with(200, served, "application/json");
    });
    idtoken::IdTokenVerifier verifier;
    auto verify = [&](const std::string& token) {
        std::promise<idtoken::Verification> promise;
        verifier.verify(token, server.origin() + "/keys", expectations(),
                        [&](idtoken::Verification v) { promise.set_value(std::move(v)); });
        return promise.get_future().get();
    };
    EXPECT_TRUE(verify(first.sign(goodClaims())).claims);
    EXPECT_TRUE(verify(first.sign(goodClaims())).claims); // from the cache
    EXPECT_EQ(server.requests().size(), 1u);
    served = TestSigningKey::jwks({&first, &second});
    EXPECT_TRUE(verify(second.sign(goodClaims())).claims);
    EXPECT_EQ(server.requests().size(), 2u);
    // A kid no key set has: one fetch, then refused.
    TestSigningKey stranger(TestSigningKey::Kind::RS256, "k9");
    EXPECT_FALSE(verify(stranger.sign(goodClaims())).claims);
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST(OAuth, PkceChallengeMatchesTheStandardExample) {
    EXPECT_EQ(oauth::pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    std::string token = oauth::randomToken();
    EXPECT_EQ(token.size(), 43u);
    EXPECT_NE(token, oauth::randomToken());
}

TEST(OAuth, RedirectMatchingAndParameters) {
    struct Case {
        const char* url;
        bool matches;
    } cases[] = {
        {"https://app.test/cb?code=1", true},
        {"https://app.test/cb#code=1", true},
        {"HTTPS://app.test/cb", true},
        {"https://app.test/cb/", false},
        {"https://app.test/cb2", false},
        {"https://app.test:444/cb", false},
        {"http://app.test/cb", false},
        {"https://app.test.evil/cb", false},
        {"https://evil.test/cb?x=https://app.test/cb", false},
        {"https://app.test@evil.test/cb", false},
        {"not a url", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(oauth::isRedirect(c.url, "https://app.test/cb"), c.matches) << c.url;
    EXPECT_TRUE(oauth::isRedirect("http://127.0.0.1:5000/?code=x", "http://127.0.0.1:5000"));

    auto params =
        oauth::redirectParameters("https://app.test/cb?code=q&state=s1&x=%41+b#code=f&id_token=t&x=2");
    EXPECT_EQ(params["code"], "f"); // the fragment's value wins
    EXPECT_EQ(params["state"], "s1");
    EXPECT_EQ(params["id_token"], "t");
    EXPECT_EQ(params["x"], "2");
    auto form = oauth::parseForm("a=1&a=2&b=%zz&c&=v&d=x+y%2B");
    EXPECT_EQ(form["a"], "1");
    EXPECT_EQ(form["b"], "%zz");
    EXPECT_EQ(form["c"], "");
    EXPECT_EQ(form["d"], "x y+");
    EXPECT_EQ(oauth::formEncode({{"redirect_uri", "https://a.test/x?y=1"}, {"s", "a b&c"}}),
              "redirect_uri=https%3A%2F%2Fa.test%2Fx%3Fy%3D1&s=a%20b%26c");
}

TEST(OAuth, RedactKeepsNoSecret) {
    std::string redacted = oauth::redact("myapp://cb?code=SECRET1&state=abc#access_token=SECRET2&x");
    EXPECT_EQ(redacted, "myapp://cb?code=…&state=…#access_token=…&x");
    EXPECT_EQ(oauth::redact("https://user:SECRET3@a.test/p?q=SECRET4").find("SECRET"), std::string::npos);
    EXPECT_EQ(oauth::redact("::"), "<url>");
}

} // namespace
} // namespace tessarin

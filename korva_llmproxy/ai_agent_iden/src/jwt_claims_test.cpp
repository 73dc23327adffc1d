#include "ai_agent_iden/src/jwt_claims.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/JwtText.h"

namespace korva::ai_agent_iden::jwt_claims {
namespace {

std::string Payload(const std::string& agent_type_id, const std::string& extra = "") {
  return R"({"iat":1700000000,"exp":1700003600,"agentId":"a-1","userName":"ann",)"
         R"("agentType":"coder","agentTypeId":)" +
         agent_type_id + R"(,"deviceId":"d-1","devicePubKey":"KEY")" + extra + "}";
}

std::string ErrorOf(const std::string& token) {
  const auto decoded = decode_claims(token);
  if (!std::holds_alternative<IdentityError>(decoded)) return "decoded";
  const IdentityError& error = std::get<IdentityError>(decoded);
  EXPECT_EQ(error.kind, IdentityError::Kind::kJwt);
  return error.text;
}

TEST(JwtClaimsTest, TokensNeedThreePieces) {
  for (const auto& [token, pieces] : std::vector<std::pair<std::string, int>>{
           {"a.b", 2}, {"a.b.c.d", 4}, {"", 1}, {"..", 3}}) {
    const std::string expected =
        "Invalid JWT format: expected 3 parts separated by '.', got " + std::to_string(pieces);
    if (pieces == 3) {
      EXPECT_NE(ErrorOf(token), expected);
    } else {
      EXPECT_EQ(ErrorOf(token), expected) << token;
    }
  }
}

TEST(JwtClaimsTest, PaddedAndUnpaddedPayloadsDecodeWhateverTheOtherPieces) {
  const std::string payload = Payload("12");  // a length that needs padding
  ASSERT_NE(Base64Url(payload, true).back(), Base64Url(payload, false).back());
  for (const std::string& token :
       {JwtText(payload), JwtText(payload, true), "." + Base64Url(payload, false) + ".",
        "x y z." + Base64Url(payload, false) + ".!!"}) {
    const auto decoded = decode_claims(token);
    ASSERT_TRUE(std::holds_alternative<JwtClaims>(decoded)) << std::get<IdentityError>(decoded).text;
    const JwtClaims& claims = std::get<JwtClaims>(decoded);
    EXPECT_EQ(claims.iat, 1700000000);
    EXPECT_EQ(claims.exp, 1700003600);
    EXPECT_EQ(claims.agentId, "a-1");
    EXPECT_EQ(claims.userName, "ann");
    EXPECT_EQ(claims.agentType, "coder");
    EXPECT_EQ(claims.agentTypeId, 12);
    EXPECT_EQ(claims.deviceId, "d-1");
    EXPECT_EQ(claims.devicePubKey, "KEY");
  }
  EXPECT_EQ(ErrorOf("h.a$b.s").rfind("Failed to base64-decode JWT payload: ", 0), 0u);
  // Bits below the last byte must be zero ("QR" would carry a stray bit).
  EXPECT_EQ(ErrorOf("h.QR.s").rfind("Failed to base64-decode JWT payload: ", 0), 0u);
}

TEST(JwtClaimsTest, AgentTypeIdFromIntegersAndNumericStringsOnly) {
  for (const char* accepted : {"12", "\"12\"", "\"+12\""}) {
    const auto decoded = decode_claims(JwtText(Payload(accepted)));
    ASSERT_TRUE(std::holds_alternative<JwtClaims>(decoded)) << accepted;
    EXPECT_EQ(std::get<JwtClaims>(decoded).agentTypeId, 12);
  }
  EXPECT_EQ(std::get<JwtClaims>(decode_claims(JwtText(Payload("\"-7\"")))).agentTypeId, -7);
  for (const char* refused : {"\" 12\"", "12.0", "\"12a\"", "2147483648", "true", "null"}) {
    const std::string error = ErrorOf(JwtText(Payload(refused)));
    EXPECT_EQ(error.rfind("Failed to parse JWT claims as JSON: ", 0), 0u) << refused;
    EXPECT_NE(error.find("an integer or a string containing an integer"), std::string::npos)
        << error;
  }
}

TEST(JwtClaimsTest, MembersAreMatchedExactlyOnce) {
  EXPECT_EQ(ErrorOf(JwtText(Payload("12", R"(,"AgentID":"a-2")"))),
            "Failed to parse JWT claims as JSON: duplicate field `agentId`");
  EXPECT_EQ(ErrorOf(JwtText(Payload("12", R"(,"agentId":"a-2")"))),
            "Failed to parse JWT claims as JSON: duplicate field `agentId`");
  std::string renamed = Payload("12");
  renamed.replace(renamed.find("\"agentId\""), 9, "\"agentID\"");
  EXPECT_EQ(ErrorOf(JwtText(renamed)), "Failed to parse JWT claims as JSON: missing field `agentId`");
  // Other keys are skipped, and the second spellings are taken.
  const auto decoded = decode_claims(JwtText(
      R"({"iat":1,"exp":2,"AgentID":"a","UserName":"u","AgentType":"t","AgentTypeID":3,)"
      R"("deviceID":"d","devicePubKey":"k","other":[1,{"x":null}]})"));
  ASSERT_TRUE(std::holds_alternative<JwtClaims>(decoded));
  EXPECT_EQ(std::get<JwtClaims>(decoded).agentType, "t");
}

TEST(JwtClaimsTest, PositionalFormAndTypes) {
  const auto decoded = decode_claims(JwtText(R"([1, 2, "a", "u", "t", "3", "d", "k"])"));
  ASSERT_TRUE(std::holds_alternative<JwtClaims>(decoded));
  EXPECT_EQ(std::get<JwtClaims>(decoded).agentTypeId, 3);
  EXPECT_EQ(ErrorOf(JwtText(R"([1, 2, "a", "u", "t", 3, "d"])")),
            "Failed to parse JWT claims as JSON: invalid length 7, expected struct JwtClaims "
            "with 8 elements");
  EXPECT_NE(ErrorOf(JwtText(R"("text")")).find("expected struct JwtClaims"), std::string::npos);

  std::string null_text = Payload("12");
  null_text.replace(null_text.find("\"ann\""), 5, "null");
  EXPECT_NE(ErrorOf(JwtText(null_text)).find("invalid type: null"), std::string::npos);
  std::string fraction = Payload("12");
  fraction.replace(fraction.find("1700000000"), 10, "1.5");
  EXPECT_NE(ErrorOf(JwtText(fraction)).find("floating point `1.5`"), std::string::npos);
  EXPECT_EQ(ErrorOf(JwtText(Payload("12") + " x")).rfind("Failed to parse JWT claims as JSON: ", 0),
            0u);
}

}  // namespace
}  // namespace korva::ai_agent_iden::jwt_claims

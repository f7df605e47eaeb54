// The wire layouts of the envelope and the incident-service messages.
#include <string>

#include "generated/incidentservice.pb.h"
#include "generated/vesk.pb.h"
#include "gtest/gtest.h"
#include "testing/bytes.h"

namespace {

using korvo::incidentservice::proto::IncidentRequest;
using korvo::incidentservice::proto::IncidentResponse;
using korvo::incidentservice::proto::IncidentResponseNotFound;
using korvo::vesk::proto::Request;
using korvo::vesk::proto::Response;

using zel::testing::Bytes;

// A field that was set is written even when it holds zero or nothing: 08 00 is field 1 with the
// value 0, 12 00 is field 2 with length 0.
TEST(VeskEnvelope, RequestWithAnEmptyBodyIsFourBytes) {
  Request request;
  request.set_version(korvo::vesk::proto::ENVELOPE_V1);
  request.set_body("");
  EXPECT_EQ(request.SerializeAsString(), Bytes({0x08, 0x00, 0x12, 0x00}));
}

// The header is field 3 (1A) with a length of 5: three bytes for the name "N" and two for the
// empty value, which is still written.
TEST(VeskEnvelope, RequestHeadersFollowTheBodyAsNestedMessages) {
  Request request;
  request.set_version(korvo::vesk::proto::ENVELOPE_V1);
  request.set_body("B");
  auto* header = request.add_headers();
  header->set_name("N");
  header->set_value("");
  EXPECT_EQ(request.SerializeAsString(),
            Bytes({0x08, 0x00, 0x12, 0x01, 'B', 0x1A, 0x05, 0x0A, 0x01, 'N', 0x12, 0x00}));
  // Renaming the package or message would leave the bytes unchanged, so the name is checked
  // separately.
  EXPECT_EQ(request.GetTypeName(), "korvo.vesk.proto.Request");
}

// 10 01 is field 2 with the value 1. Parsing succeeds without a version or a body, so neither is a
// required field.
TEST(VeskEnvelope, ResponseWithOnlyAStatus) {
  Response response;
  ASSERT_TRUE(response.ParseFromString(Bytes({0x10, 0x01})));
  EXPECT_EQ(response.status(), 1);
  EXPECT_FALSE(response.has_body());
  EXPECT_EQ(response.headers_size(), 0);
}

// No bytes at all are a valid message, so a reader must ask has_status() to tell a missing status
// from a status of 0.
TEST(VeskEnvelope, EmptyResponseHasNoStatus) {
  Response response;
  ASSERT_TRUE(response.ParseFromString(""));
  EXPECT_FALSE(response.has_status());
  EXPECT_FALSE(response.has_body());
  EXPECT_EQ(response.headers_size(), 0);
}

// Version 5 is not in the enumeration, so it reads as absent and moves behind the status when
// written: 08 05 10 02 becomes 10 02 08 05. A round trip need not give equal bytes.
TEST(VeskEnvelope, UnknownVersionIsRetainedAndWrittenBack) {
  const std::string wire = Bytes({0x08, 0x05, 0x10, 0x02});
  Response response;
  ASSERT_TRUE(response.ParseFromString(wire));
  EXPECT_FALSE(response.has_version());
  EXPECT_EQ(response.status(), 2);
  // Known fields first, then the retained unknown ones.
  EXPECT_EQ(response.SerializeAsString(), Bytes({0x10, 0x02, 0x08, 0x05}));
}

// Both headers are named "a" and differ only in value, so a reader that kept one value per name
// would lose the first.
TEST(VeskEnvelope, RepeatedHeadersKeepEveryElementInOrder) {
  const std::string wire = Bytes({0x22, 0x06, 0x0A, 0x01, 'a', 0x12, 0x01, '1',
                                  0x22, 0x06, 0x0A, 0x01, 'a', 0x12, 0x01, '2'});
  Response response;
  ASSERT_TRUE(response.ParseFromString(wire));
  ASSERT_EQ(response.headers_size(), 2);
  EXPECT_EQ(response.headers(0).value(), "1");
  EXPECT_EQ(response.headers(1).value(), "2");
}

// A tag is the field number * 8 + the wire type, so 0C is field 1 with type 4, an end group. The
// long varint has eleven bytes after its tag.
TEST(VeskEnvelope, MalformedResponsesDoNotParse) {
  for (const std::string& wire : {Bytes({0x1A, 0x05, 'a'}),                    // length beyond the end
                                  Bytes({0x22, 0x02, 0x0A, 0x05}),             // header overruns its length
                                  Bytes({0x00, 0x01}),                         // field number 0
                                  Bytes({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,   // varint over ten bytes
                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
                                  Bytes({0x0C})}) {                            // end group never opened
    Response response;
    EXPECT_FALSE(response.ParseFromString(wire)) << testing::PrintToString(wire);
  }
}

// Each field costs a tag byte and a length byte: 2 + 32 + 2 + 3 = 39. The second field therefore
// starts at offset 34.
TEST(IncidentMessages, RequestForA32ByteHashAndA3ByteIdentityIs39Bytes) {
  IncidentRequest request;
  request.set_hash(std::string(32, '\x5A'));
  request.set_client_identity("abc");
  const std::string wire = request.SerializeAsString();
  ASSERT_EQ(wire.size(), 39u);
  EXPECT_EQ(wire.substr(0, 2), Bytes({0x0A, 32}));
  EXPECT_EQ(wire.substr(34), Bytes({0x12, 3, 'a', 'b', 'c'}));
}

// DecodeResultAnswer relies on this: the value 3 makes has_classification() false instead of
// yielding a number outside the enumeration, while field 6 (30 01) is still read.
TEST(IncidentMessages, ClassificationOutsideTheEnumerationIsRetainedAsUnknown) {
  IncidentResponse response;
  ASSERT_TRUE(response.ParseFromString(Bytes({0x10, 0x03, 0x30, 0x01})));
  EXPECT_FALSE(response.has_classification());
  EXPECT_TRUE(response.is_on_server());
  EXPECT_EQ(response.SerializeAsString(), Bytes({0x30, 0x01, 0x10, 0x03}));
}

// Absent fields stay distinguishable from false or 0 that was sent, which lets the decoder leave
// its optionals empty.
TEST(IncidentMessages, EmptyBodiesParseWithNothingPresent) {
  IncidentResponse response;
  ASSERT_TRUE(response.ParseFromString(""));
  EXPECT_FALSE(response.has_classification());
  EXPECT_FALSE(response.has_is_on_server());
  IncidentResponseNotFound not_found;
  ASSERT_TRUE(not_found.ParseFromString(""));
  EXPECT_FALSE(not_found.has_usual_analysis_duration());
  EXPECT_EQ(not_found.GetTypeName(), "korvo.incidentservice.proto.IncidentResponseNotFound");
}

}  // namespace

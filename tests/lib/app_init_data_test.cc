// Tests of the init data record: the reader against hand-written files, the writer's canonical
// form, the round trip between them, and the deep copy.
#include "lib/records/app_init_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/record_text.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

using vorna_test::parse_init_data_text;
using vorna_test::stored_init_data_text;

// Gives the tests a record with enough set that a lost or swapped value shows in the text. Its
// fractions, such as 33.125 and 1500.25, need no more than the six decimals the writer prints, so
// they come back as exactly the same doubles. Fields left out here, such as rsc_disk_bound, keep
// the constructor's zeros.
APP_INIT_DATA sample_record() {
  APP_INIT_DATA aid;
  aid.major_version = 8;
  aid.minor_version = 1;
  aid.release = 2;
  aid.app_version = 705;
  strcpy(aid.app_name, "uppercase");
  strcpy(aid.symstore, "http://sym.example/");
  aid.userid = 17;
  aid.teamid = 4;
  aid.hostid = 99;
  strcpy(aid.user_name, "Ann <&> Bo");
  strcpy(aid.team_name, "Team & Co");
  strcpy(aid.project_dir, "/var/lib/client/projects/example");
  strcpy(aid.vorna_dir, "/var/lib/client");
  strcpy(aid.wu_name, "wu_1");
  strcpy(aid.result_name, "wu_1_0");
  strcpy(aid.authenticator, "0123abcd");
  aid.slot = 3;
  aid.client_pid = 4242;
  aid.user_total_credit = 1500.25;
  aid.host_expavg_credit = 12.5;
  aid.resource_share_fraction = 0.5;
  aid.starting_elapsed_time = 61.5;
  aid.using_sandbox = true;
  aid.rsc_fpops_est = 1e12;
  aid.rsc_memory_bound = 5e8;
  aid.computation_deadline = 1766000000.0;
  aid.fraction_done_start = 0.25;
  aid.fraction_done_end = 0.75;
  strcpy(aid.gpu_type, "NVIDIA");
  aid.gpu_device_num = 1;
  // A cleared record holds -1 here, so code that took 0 for unset would lose this value.
  aid.gpu_opencl_dev_index = 0;
  aid.gpu_usage = 0.5;
  aid.ncpus = 2;
  aid.vbox_window = true;
  aid.checkpoint_period = 120;
  aid.shm_key = -1;
  aid.wu_cpu_time = 33.125;
  // The writer adds no line break of its own after this text, so this one puts the end tag on its
  // own line. The reader drops what shares a line with the end tag, so without the break the
  // preference would not come back.
  aid.project_preferences = "<color>red</color>\n";
  return aid;
}

TEST(AppInitData, ConstructedRecordIsCleared) {
  APP_INIT_DATA aid;
  EXPECT_EQ(aid.project_preferences, "");
  EXPECT_EQ(aid.gpu_device_num, -1);
  EXPECT_EQ(aid.gpu_opencl_dev_index, -1);
  EXPECT_EQ(aid.shm_key, 0);
  EXPECT_EQ(aid.checkpoint_period, 0);
  EXPECT_STREQ(aid.project_dir, "");
  EXPECT_TRUE(aid.app_file_list.empty());
}

// The canonical form is the reference for element order and number formats.
TEST(AppInitData, StoreWritesCanonicalFormOfEmptyRecord) {
  APP_INIT_DATA aid;
  // An empty record leaves out the optional texts, so shm_key directly follows hostid in the
  // expected head. Numbers and flags are written even when zero, and gpu_type even when empty.
  std::string text = stored_init_data_text(aid);
  // The plain fields, then the nested records in their fixed order (each record's own form is
  // checked with the record), then the end tag.
  const std::string head =
      "<app_init_data>\n"
      "<major_version>0</major_version>\n"
      "<minor_version>0</minor_version>\n"
      "<release>0</release>\n"
      "<app_version>0</app_version>\n"
      "<userid>0</userid>\n"
      "<teamid>0</teamid>\n"
      "<hostid>0</hostid>\n"
      "<shm_key>0</shm_key>\n"
      "<slot>0</slot>\n"
      "<client_pid>0</client_pid>\n"
      "<wu_cpu_time>0.000000</wu_cpu_time>\n"
      "<starting_elapsed_time>0.000000</starting_elapsed_time>\n"
      "<using_sandbox>0</using_sandbox>\n"
      "<vm_extensions_disabled>0</vm_extensions_disabled>\n"
      "<user_total_credit>0.000000</user_total_credit>\n"
      "<user_expavg_credit>0.000000</user_expavg_credit>\n"
      "<host_total_credit>0.000000</host_total_credit>\n"
      "<host_expavg_credit>0.000000</host_expavg_credit>\n"
      "<resource_share_fraction>0.000000</resource_share_fraction>\n"
      "<checkpoint_period>0.000000</checkpoint_period>\n"
      "<fraction_done_start>0.000000</fraction_done_start>\n"
      "<fraction_done_end>0.000000</fraction_done_end>\n"
      "<gpu_type></gpu_type>\n"
      "<gpu_device_num>-1</gpu_device_num>\n"
      "<gpu_opencl_dev_index>-1</gpu_opencl_dev_index>\n"
      "<gpu_usage>0.000000</gpu_usage>\n"
      "<ncpus>0.000000</ncpus>\n"
      "<rsc_fpops_est>0.000000</rsc_fpops_est>\n"
      "<rsc_fpops_bound>0.000000</rsc_fpops_bound>\n"
      "<rsc_memory_bound>0.000000</rsc_memory_bound>\n"
      "<rsc_disk_bound>0.000000</rsc_disk_bound>\n"
      "<computation_deadline>0.000000</computation_deadline>\n"
      "<vbox_window>0</vbox_window>\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  size_t host = text.find("<host_info>\n");
  // This search string and the next join the end tag of one record to the start tag of the
  // following one, so a hit proves that nothing stands between them.
  size_t proxy = text.find("</host_info>\n<proxy_info>\n");
  size_t prefs = text.find("</proxy_info>\n<global_preferences>\n");
  EXPECT_EQ(host, head.size()) << text;
  EXPECT_NE(proxy, std::string::npos) << text;
  EXPECT_NE(prefs, std::string::npos) << text;
  EXPECT_LT(host, proxy);
  EXPECT_LT(proxy, prefs);
  const std::string tail = "</global_preferences>\n</app_init_data>\n";
  // Sizes are unsigned: with a text shorter than the tail the subtraction below would wrap round
  // and substr would throw, so the test stops here first.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// Searches for one unbroken run of text instead of single elements, which checks order, neighbours
// and formats at once. The optional texts stand between hostid and shm_key, where the empty record
// has nothing.
TEST(AppInitData, StoreWritesOptionalTextsInOrderAndEncodesNames) {
  APP_INIT_DATA aid = sample_record();
  aid.app_file_list = {"a.dat", "b.dat"};
  std::string text = stored_init_data_text(aid);
  const char* expected_run =
      "<hostid>99</hostid>\n"
      "<app_name>uppercase</app_name>\n"
      "<symstore>http://sym.example/</symstore>\n"
      "<project_preferences>\n<color>red</color>\n</project_preferences>\n"
      "<team_name>Team &amp; Co</team_name>\n"
      "<user_name>Ann &lt;&amp;> Bo</user_name>\n"
      "<project_dir>/var/lib/client/projects/example</project_dir>\n"
      "<vorna_dir>/var/lib/client</vorna_dir>\n"
      "<authenticator>0123abcd</authenticator>\n"
      "<wu_name>wu_1</wu_name>\n"
      "<result_name>wu_1_0</result_name>\n"
      "<shm_key>-1</shm_key>\n"
      "<slot>3</slot>\n"
      "<client_pid>4242</client_pid>\n"
      "<wu_cpu_time>33.125000</wu_cpu_time>\n";
  EXPECT_NE(text.find(expected_run), std::string::npos) << text;
  EXPECT_NE(text.find("<gpu_type>NVIDIA</gpu_type>\n<gpu_device_num>1</gpu_device_num>\n"),
            std::string::npos);
  EXPECT_NE(text.find("<vbox_window>1</vbox_window>\n<host_info>\n"), std::string::npos) << text;
  EXPECT_NE(text.find("</global_preferences>\n"
                      "<app_file>a.dat</app_file>\n<app_file>b.dat</app_file>\n"
                      "</app_init_data>\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("acct_mgr_url"), std::string::npos);
}

// Every field the writer puts out is read back to the same value, so a second store gives the
// same bytes. app_file elements are skipped by the reader.
TEST(AppInitData, RoundTripKeepsEveryField) {
  // Goes from record to text, to a second record and to text again. Comparing the two texts at the
  // end covers the written fields that have no check of their own here.
  APP_INIT_DATA original = sample_record();
  original.app_file_list = {"a.dat"};
  std::string first = stored_init_data_text(original);

  APP_INIT_DATA parsed;
  ASSERT_EQ(parse_init_data_text(first, parsed), 0);
  EXPECT_TRUE(parsed.app_file_list.empty());
  // The writer encodes these names once and the reader decodes them twice. They survive because
  // the first decoding leaves no entity for the second to change.
  EXPECT_STREQ(parsed.user_name, "Ann <&> Bo");
  EXPECT_STREQ(parsed.team_name, "Team & Co");
  EXPECT_EQ(parsed.shm_key, -1);
  EXPECT_EQ(parsed.wu_cpu_time, 33.125);
  EXPECT_EQ(parsed.fraction_done_start, 0.25);
  EXPECT_EQ(parsed.fraction_done_end, 0.75);
  EXPECT_TRUE(parsed.using_sandbox);
  EXPECT_FALSE(parsed.vm_extensions_disabled);

  // The stored preferences gain a pair of tags on each store; compare the rest byte for byte.
  ASSERT_NE(parsed.project_preferences, "");
  // The reader puts its own pair of tags round the lines it kept. The blank line is the rest of
  // the start tag's line, here just its line break.
  EXPECT_EQ(parsed.project_preferences,
            "<project_preferences>\n\n<color>red</color>\n</project_preferences>\n");
  // Puts back the two fields that a read does not return unchanged, so that a difference in the
  // texts below is a real loss.
  parsed.project_preferences = original.project_preferences;
  parsed.app_file_list = original.app_file_list;
  EXPECT_EQ(stored_init_data_text(parsed), first);
}

// Sets old values first, to show that a read resets the record rather than merging into it.
TEST(AppInitData, AbsentElementsGiveDefaults) {
  APP_INIT_DATA aid;
  aid.gpu_device_num = 5;
  aid.checkpoint_period = 300;
  aid.project_preferences = "<old/>\n";
  ASSERT_EQ(parse_init_data_text("<app_init_data>\n</app_init_data>\n", aid), 0);
  EXPECT_EQ(aid.fraction_done_start, 0);
  // The reader's default is not the constructor's: a fresh record holds 0 here, as the canonical
  // form shows, while a file without the element gives 1.
  EXPECT_EQ(aid.fraction_done_end, 1.0);
  EXPECT_EQ(aid.gpu_device_num, -1);
  EXPECT_EQ(aid.gpu_opencl_dev_index, -1);
  EXPECT_EQ(aid.checkpoint_period, 0);
  EXPECT_EQ(aid.shm_key, 0);
  EXPECT_EQ(aid.project_preferences, "");
}

// Packs several lenient readings into one document. What precedes the root is passed over, and a
// flag counts as set when it is an empty element and as clear when its text is 0.
TEST(AppInitData, ReadsDeclarationCommentsAndRepeatedElements) {
  APP_INIT_DATA aid;
  ASSERT_EQ(parse_init_data_text("<?xml version=\"1.0\"?>\n<!-- written by the client -->\n"
                                 "<app_init_data>\n<slot>1</slot>\n<slot>0x10</slot>\n"
                                 "<using_sandbox/>\n<vbox_window>0</vbox_window>\n"
                                 "<checkpoint_period>59.9</checkpoint_period>\n"
                                 "<unknown_thing><slot>7</slot></unknown_thing>\n"
                                 "</app_init_data>\n",
                                 aid),
            0);
  // The second slot replaces the first, and 0x10 is read as hexadecimal, giving 16. The slot 7
  // does not count, since the unknown element is skipped with its content.
  EXPECT_EQ(aid.slot, 16);
  EXPECT_TRUE(aid.using_sandbox);
  EXPECT_FALSE(aid.vbox_window);
  EXPECT_EQ(aid.checkpoint_period, 59.9);
}

// The user and team names are entity-decoded twice, every other text once.
TEST(AppInitData, UserAndTeamNamesAreDecodedTwice) {
  // Traced for the first name: A&amp;amp;B in the file becomes A&amp;B after one decoding and A&B
  // after the second. The project directory has the same text in the file and stops after the
  // first step.
  APP_INIT_DATA aid;
  ASSERT_EQ(parse_init_data_text("<app_init_data>\n"
                                 "<user_name>A&amp;amp;B</user_name>\n"
                                 "<team_name>C&amp;lt;D</team_name>\n"
                                 "<project_dir>A&amp;amp;B</project_dir>\n"
                                 "<wu_name>x&amp;lt;y</wu_name>\n"
                                 "</app_init_data>\n",
                                 aid),
            0);
  EXPECT_STREQ(aid.user_name, "A&B");
  EXPECT_STREQ(aid.team_name, "C<D");
  EXPECT_STREQ(aid.project_dir, "A&amp;B");
  EXPECT_STREQ(aid.wu_name, "x&lt;y");
}

// The lines between the tags are copied unparsed, and normal reading resumes after the end tag, as
// the slot shows. Storing then wraps the kept text, tags included, in a further pair.
TEST(AppInitData, ProjectPreferencesAreKeptAsRawLines) {
  APP_INIT_DATA aid;
  ASSERT_EQ(parse_init_data_text("<app_init_data>\n"
                                 "<project_preferences>\n"
                                 "<max_frames>8</max_frames>\n"
                                 "</project_preferences>\n"
                                 "<slot>2</slot>\n"
                                 "</app_init_data>\n",
                                 aid),
            0);
  ASSERT_NE(aid.project_preferences, "");
  EXPECT_EQ(aid.project_preferences,
            "<project_preferences>\n\n<max_frames>8</max_frames>\n</project_preferences>\n");
  EXPECT_EQ(aid.slot, 2);
  EXPECT_NE(stored_init_data_text(aid).find("<project_preferences>\n<project_preferences>\n\n"
                                            "<max_frames>8</max_frames>\n</project_preferences>\n"
                                            "</project_preferences>\n"),
            std::string::npos);
}

// Text after the start tag on its line is kept, text before the end tag on its line is dropped,
// and a second element replaces the first.
TEST(AppInitData, SecondProjectPreferencesReplacesFirst) {
  APP_INIT_DATA aid;
  ASSERT_EQ(parse_init_data_text("<app_init_data>\n"
                                 "<project_preferences><a>1</a>\n</project_preferences>\n"
                                 "<project_preferences><b>2</b>\n<c>3</c></project_preferences>\n"
                                 "</app_init_data>\n",
                                 aid),
            0);
  ASSERT_NE(aid.project_preferences, "");
  // Of the second element only b is left: it stands on the rest of the start tag's line, while c
  // shares its line with the end tag. There is no blank line this time, because text came right
  // after the start tag.
  EXPECT_EQ(aid.project_preferences, "<project_preferences>\n<b>2</b>\n</project_preferences>\n");
}

// The text ends while the reader is still collecting lines. The part collected so far is thrown
// away, so the field is not left half filled.
TEST(AppInitData, ProjectPreferencesWithoutEndTagFails) {
  APP_INIT_DATA aid;
  EXPECT_EQ(parse_init_data_text("<app_init_data>\n<project_preferences>\n<a>1</a>\n", aid), -112);
  EXPECT_EQ(aid.project_preferences, "");
}

// The nested records are consumed whole: fields inside them never reach the init data, and
// the fields after them are still read.
TEST(AppInitData, NestedRecordsAreSkippedAndLaterFieldsRead) {
  // The nested records reuse the names userid, slot and hostid. One host_info sits inside another,
  // so the reader has to pair the tags and not stop at the first end tag. The preferences come
  // before the proxy record, unlike in the writer's order, so reading does not depend on that
  // order.
  APP_INIT_DATA aid;
  ASSERT_EQ(parse_init_data_text("<app_init_data>\n"
                                 "<host_info>\n<p_ncpus>4</p_ncpus>\n<userid>1</userid>\n"
                                 "<coprocs><coproc_cuda><count>1</count></coproc_cuda></coprocs>\n"
                                 "<host_info><slot>5</slot></host_info>\n"
                                 "</host_info>\n"
                                 "<userid>21</userid>\n"
                                 "<global_preferences>\n<venue name=\"home\">\n<slot>6</slot>\n</venue>\n"
                                 "<max_ncpus_pct>50</max_ncpus_pct>\n</global_preferences>\n"
                                 "<teamid>22</teamid>\n"
                                 "<proxy_info>\n<use_http_proxy/>\n"
                                 "<http_server_port>8080</http_server_port>\n"
                                 "<hostid>9</hostid>\n</proxy_info>\n"
                                 "<hostid>23</hostid>\n"
                                 "</app_init_data>\n",
                                 aid),
            0);
  EXPECT_EQ(aid.userid, 21);
  EXPECT_EQ(aid.teamid, 22);
  EXPECT_EQ(aid.hostid, 23);
  // Slot occurs only inside nested records, as 5 and 6, so a leak would replace the 0.
  EXPECT_EQ(aid.slot, 0);
}

// The root tag is checked before the record is reset, so a document of another kind leaves the old
// slot at 7. With the right root, old values are cleared even if the document holds no fields.
TEST(AppInitData, WrongRootFailsAndLeavesRecordUntouched) {
  APP_INIT_DATA aid;
  aid.slot = 7;
  CaptureStderr();
  EXPECT_EQ(parse_init_data_text("<job_desc>\n<slot>1</slot>\n</job_desc>\n", aid), -112);
  std::string err = GetCapturedStderr();
  EXPECT_NE(err.find(": no start tag in app init data\n"), std::string::npos) << err;
  EXPECT_EQ(aid.slot, 7);

  CaptureStderr();
  EXPECT_EQ(parse_init_data_text("", aid), -112);
  GetCapturedStderr();
  EXPECT_EQ(aid.slot, 7);
}

// Here the root was accepted before the failure, so the record has already changed. After -112 a
// caller may hold either its old values or a partly read record, and has to go by the result, not
// by the fields.
TEST(AppInitData, MissingEndTagFailsAndKeepsFieldsRead) {
  APP_INIT_DATA aid;
  CaptureStderr();
  EXPECT_EQ(parse_init_data_text("<app_init_data>\n<slot>4</slot>\n<wu_name>w</wu_name>\n", aid), -112);
  std::string err = GetCapturedStderr();
  EXPECT_NE(err.find(": parse_init_data_file: no end tag\n"), std::string::npos) << err;
  EXPECT_EQ(aid.slot, 4);
  EXPECT_STREQ(aid.wu_name, "w");
}

TEST(AppInitData, StrayTextIsReportedAndParsingGoesOn) {
  APP_INIT_DATA aid;
  CaptureStderr();
  EXPECT_EQ(parse_init_data_text("<app_init_data>\n<slot>1</slot>\nstray words\n<hostid>2</hostid>\n"
                                 "</app_init_data>\n",
                                 aid),
            0);
  std::string err = GetCapturedStderr();
  EXPECT_NE(err.find(": unexpected text in init_data.xml: stray words\n"), std::string::npos) << err;
  EXPECT_EQ(aid.hostid, 2);
}

// Neither the account's key nor a proxy password reaches the log, whatever the element holding
// it is malformed or nested in; the fields after it are still read, and stray text elsewhere is
// still reported.
TEST(AppInitData, SecretsNeverReachTheLog) {
  // 306 characters in all. The field is expected to be empty afterwards, so an overlong key is
  // dropped whole rather than cut to fit.
  const std::string long_key = "s3cret" + std::string(300, 'k');
  // The first four cases break the authenticator itself, the next five put a key or password
  // inside a plain field, and the last three inside a nested record. In some the secret is a tag's
  // name, so names have to be kept out of the messages as well as texts.
  const std::string cases[] = {
      "<authenticator><b>s3cret</b></authenticator>",
      "<authenticator>s3cret<i/>more</authenticator>",
      "<authenticator><![CDATA[s3cret]]><x>y</x></authenticator>",
      "<authenticator>" + long_key + "</authenticator>",
      "<user_name><authenticator>s3cret</authenticator></user_name>",
      "<userid><authenticator>s3cret more</authenticator></userid>",
      "<wu_cpu_time><http_user_passwd>s3cret</http_user_passwd></wu_cpu_time>",
      "<team_name><socks5_user_passwd><x>s3cret</x>more</socks5_user_passwd></team_name>",
      "<using_sandbox><authenticator><s3cret/></authenticator></using_sandbox>",
      "<proxy_info><http_user_passwd>s3cret<b/>more</http_user_passwd></proxy_info>",
      "<host_info><authenticator>s3cret</authenticator></host_info>",
      "<global_preferences><day_prefs><authenticator><s3cret/>s3cret</authenticator>"
      "<odd/></day_prefs></global_preferences>",
  };
  for (const std::string& element : cases) {
    APP_INIT_DATA aid;
    CaptureStderr();
    // The hostid and the stray text after the element show that reading resumed at the right place
    // and that messages were still being printed, so the secret is not missing merely because the
    // reader was silent.
    EXPECT_EQ(parse_init_data_text(std::string("<app_init_data>\n") + element +
                                       "\n<hostid>2</hostid>\nstray words\n</app_init_data>\n",
                                   aid),
              0)
        << element;
    std::string err = GetCapturedStderr();
    EXPECT_EQ(err.find("s3cret"), std::string::npos) << element << "\n" << err;
    // This word follows the secret in some cases and must be held back with it. The line that
    // counts passed-over items contains the same word, so a case added here has to stay within the
    // message limit.
    EXPECT_EQ(err.find("more"), std::string::npos) << element << "\n" << err;
    EXPECT_NE(err.find("unexpected text in init_data.xml: stray words"), std::string::npos) << err;
    EXPECT_EQ(aid.hostid, 2) << element;
    // Holds even where the nested authenticator is well formed: inside another element it does not
    // set the key.
    EXPECT_STREQ(aid.authenticator, "") << element;
  }
}

// The account's key is read only from a start tag with its text: an empty element after it is
// passed over and the key stays, while a malformed element empties it rather than keep a part.
TEST(AppInitData, EmptyAuthenticatorKeepsTheKeyAndAMalformedOneEmptiesIt) {
  struct CASE {
    const char* second;
    const char* key;
  };
  // The two ways to write an empty element differ. The single empty tag leaves k1 in place, while
  // a start tag followed by its end tag is read as an empty text and replaces it. In the last row
  // the later of two good keys wins.
  const CASE cases[] = {
      {"<authenticator/>", "k1"},
      {"<authenticator></authenticator>", ""},
      {"<authenticator><b/></authenticator>", ""},
      {"<authenticator>k2</authenticator>", "k2"},
  };
  for (const CASE& c : cases) {
    const std::string text = std::string("<app_init_data>\n<authenticator>k1</authenticator>\n") + c.second +
                             "\n<slot>3</slot>\n</app_init_data>\n";
    APP_INIT_DATA aid;
    ASSERT_EQ(parse_init_data_text(text, aid), 0) << c.second;
    EXPECT_STREQ(aid.authenticator, c.key) << c.second;
    EXPECT_EQ(aid.slot, 3) << c.second;
  }
}

// A document full of stray text costs at most 100 messages and one line counting the rest.
TEST(AppInitData, UnexpectedItemMessagesAreLimited) {
  std::string text = "<app_init_data>\n";
  // The unknown elements keep the texts apart, so the reader meets 150 separate ones. The elements
  // themselves are not reported; the counts below leave no room for them.
  for (int i = 0; i < 150; i++) text += "<x" + std::to_string(i) + "/>stray " + std::to_string(i);
  text += "<slot>5</slot></app_init_data>\n";
  APP_INIT_DATA aid;
  CaptureStderr();
  EXPECT_EQ(parse_init_data_text(text, aid), 0);
  std::string err = GetCapturedStderr();
  // Texts 0 to 99 use up the 100 messages, and the 50 from 100 to 149 are only counted, which
  // makes 101 lines.
  EXPECT_NE(err.find("in init_data.xml: stray 99\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("stray 100"), std::string::npos) << err;
  EXPECT_NE(err.find(": 50 more unexpected items in init_data.xml passed over\n"), std::string::npos) << err;
  size_t lines = 0;
  for (char c : err) lines += c == '\n' ? 1 : 0;
  EXPECT_EQ(lines, 101u);
  EXPECT_EQ(aid.slot, 5);
}

// The quiet reader reads the same and prints nothing, whatever the file holds.
TEST(AppInitData, QuietReadPrintsNothing) {
  // Each document makes the ordinary reader print for a different reason: stray text, a missing
  // end tag, a wrong root, and an unknown element inside nested preferences. The second read below
  // confirms this, so a document that causes no message cannot pass unnoticed.
  const char* cases[] = {
      "<app_init_data>\nstray words\n<slot>3</slot>\n</app_init_data>\n",
      "<app_init_data>\n<slot>3</slot>\n",
      "<job_desc>\n",
      "<app_init_data><slot>3</slot><global_preferences><day_prefs><odd/></day_prefs>"
      "</global_preferences></app_init_data>",
  };
  for (const char* text : cases) {
    // Opened directly because the quiet read needs the reader's third argument. The cast does no
    // harm, since a stream in mode r does not write to the literal.
    FILE* f = fmemopen(const_cast<char*>(text), strlen(text), "r");
    ASSERT_NE(f, nullptr);
    APP_INIT_DATA aid;
    CaptureStderr();
    int quiet_result = parse_init_data_file(f, aid, true);
    EXPECT_EQ(GetCapturedStderr(), "") << text;
    fclose(f);
    APP_INIT_DATA loud;
    CaptureStderr();
    EXPECT_EQ(parse_init_data_text(text, loud), quiet_result) << text;
    EXPECT_NE(GetCapturedStderr(), "") << text;
    EXPECT_EQ(aid.slot, loud.slot) << text;
  }
}

// The three bytes are the UTF-8 byte order mark, which comes even before the XML declaration. It
// must neither be reported as stray text nor hide the root tag.
TEST(AppInitData, ByteOrderMarkIsPassedOver) {
  APP_INIT_DATA aid;
  CaptureStderr();
  EXPECT_EQ(parse_init_data_text("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<app_init_data>\n"
                                 "<slot>6</slot>\n</app_init_data>\n",
                                 aid),
            0);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(aid.slot, 6);
}

// Compares the addresses of the preference buffers as well as their contents, since records
// sharing one buffer would still agree in text. Assignment and copy construction are separate
// operations, so both are tried.
TEST(AppInitData, AssignmentCopiesDeeply) {
  APP_INIT_DATA source = sample_record();
  source.app_file_list = {"x"};
  APP_INIT_DATA target;
  target = source;
  ASSERT_NE(target.project_preferences, "");
  EXPECT_NE(target.project_preferences.data(), source.project_preferences.data());
  EXPECT_EQ(target.project_preferences, source.project_preferences);
  EXPECT_EQ(target.app_file_list, source.app_file_list);
  EXPECT_EQ(stored_init_data_text(target), stored_init_data_text(source));

  APP_INIT_DATA copy(source);
  EXPECT_NE(copy.project_preferences.data(), source.project_preferences.data());
  EXPECT_EQ(stored_init_data_text(copy), stored_init_data_text(source));
}

// Assigning an empty record has to clear the old preferences rather than leave them. In the second
// half source and target are one object, where freeing the target's text before copying would
// destroy the source.
TEST(AppInitData, AssigningNullPreferencesAndSelfAssignment) {
  APP_INIT_DATA target = sample_record();
  APP_INIT_DATA empty;
  target = empty;
  EXPECT_EQ(target.project_preferences, "");
  EXPECT_EQ(target.gpu_device_num, -1);

  APP_INIT_DATA self = sample_record();
  std::string before = stored_init_data_text(self);
  const char* prefs = self.project_preferences.data();
  // Going through a reference keeps compilers from warning about a plain self-assignment, while
  // the operator still gets its own object.
  APP_INIT_DATA& alias = self;
  self = alias;
  EXPECT_EQ(self.project_preferences.data(), prefs);
  EXPECT_EQ(stored_init_data_text(self), before);
}

}  // namespace

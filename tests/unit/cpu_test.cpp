/*
 * Drives cpu_open, cpu_sample and cpu_close through tables of fake performance-data calls instead
 * of the system's. Each status-returning call that the Script governs takes its answer from there,
 * and the fakes record what they were handed, so a test fills the script, runs the sampler and
 * then compares the records. The global pointer must name a live Script before the sampler is
 * called, because the fakes dereference it without a check. Fixture tests get theirs from the
 * constructor; the parameterized tests point it at a local one and reset it at the end.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "core/cpu_core.h"

namespace {

// Scripted performance-data calls: each call takes the next status (and value) of its queue;
// an empty queue answers success.
struct Script {
  // Nonzero makes the open fail before it writes the handle, so the sampler keeps the null query
  // it started with.
  uint32_t open_status = 0;
  uint32_t add_status = 0;
  uint32_t english_status = 0;
  std::vector<std::string> add_calls;  // "english" or "localized", in order
  std::deque<uint32_t> collect;
  std::deque<std::pair<uint32_t, double>> values;
  std::string added_path;
  std::vector<void*> collected_queries;
  std::vector<void*> formatted_counters;
  std::vector<void*> closed;
  std::vector<std::string> trace;
};

// The faked calls carry no context argument, so the fakes can find their script only through a
// global.
Script* script;
uint32_t processor_groups;
// Only the addresses of these two objects matter: they serve as handles that the tests can
// recognise.
int query_object;
int counter_object;

uint32_t fake_open(void** query) {
  if (script->open_status) return script->open_status;
  *query = &query_object;
  return 0;
}

uint32_t fake_add(void* query, const char* path, void** counter) {
  EXPECT_EQ(query, &query_object);
  script->added_path = path;
  script->add_calls.push_back("localized");
  if (script->add_status) return script->add_status;
  *counter = &counter_object;
  return 0;
}

uint32_t fake_add_english(void* query, const char* path, void** counter) {
  EXPECT_EQ(query, &query_object);
  script->added_path = path;
  script->add_calls.push_back("english");
  if (script->english_status) return script->english_status;
  *counter = &counter_object;
  return 0;
}

uint32_t fake_collect(void* query) {
  // Recorded before the status is chosen, so failed collections are counted too.
  script->collected_queries.push_back(query);
  if (script->collect.empty()) return 0;
  uint32_t status = script->collect.front();
  script->collect.pop_front();
  return status;
}

uint32_t fake_value(void* counter, double* value) {
  script->formatted_counters.push_back(counter);
  // With nothing queued the call succeeds but leaves *value unwritten. A test that cares about the
  // sample's result must therefore queue a value.
  if (script->values.empty()) return 0;
  auto next = script->values.front();
  script->values.pop_front();
  if (next.first == 0) *value = next.second;
  return next.first;
}

void fake_close(void* query) { script->closed.push_back(query); }
uint32_t fake_group_count() { return processor_groups; }
void fake_trace(const char* line) { script->trace.push_back(line); }

// A system without the English call, as before Vista.
const CpuCalls fake_calls = {fake_open,  nullptr,    fake_add, fake_collect, fake_value,
                             fake_close, fake_trace, nullptr};
// The last slot, null in both tables, is the processor group count. CounterCall fills it in its
// own copy when a case needs it.
const CpuCalls english_calls = {fake_open,  fake_add_english, fake_add, fake_collect, fake_value,
                                fake_close, fake_trace,       nullptr};

class CpuSamplerTest : public testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so no statuses or records carry over from one
  // test to the next.
  CpuSamplerTest() { script = &s; }
  ~CpuSamplerTest() override { script = nullptr; }
  double sample() { return cpu_sample(&sampler, &fake_calls); }

  Script s;
  // Zeroed, so query and counter are null and primed is false until the sampler sets them. The
  // failure tests rely on seeing those nulls.
  CpuSampler sampler = {};
};

TEST_F(CpuSamplerTest, OpensTheProcessorTimeCounter) {
  cpu_open(&sampler, &fake_calls);
  EXPECT_EQ(s.added_path, "\\Processor(_Total)\\% Processor Time");
  EXPECT_EQ(sampler.query, &query_object);
  EXPECT_EQ(sampler.counter, &counter_object);
  EXPECT_TRUE(s.trace.empty());
}

// Which call adds the counter, and by which path: the English call where the system has it,
// with no second try in the system's language when it fails, the localized one otherwise; the
// processor-information object on a machine of several processor groups, the processor object
// on one of a single group and where the group count is missing or unreadable.
constexpr int no_group_call = -1;
const char* const processor_path = "\\Processor(_Total)\\% Processor Time";
const char* const information_path = "\\Processor Information(_Total)\\% Processor Time";

struct AddCase {
  const char* name;
  // Chooses the call table: false takes the one whose English slot is null.
  bool english_available;
  uint32_t english_status;
  uint32_t localized_status;
  std::vector<std::string> calls;
  // Doubles as the expected outcome: null means the add succeeded, so the test also expects the
  // counter handle to be set.
  const char* trace;  // or none
  // -1 leaves the group call out of the table, while 0 installs it and has it answer 0, which
  // stands for a count that failed.
  int groups = no_group_call;
  const char* path = processor_path;
};

class CounterCall : public testing::TestWithParam<AddCase> {};

TEST_P(CounterCall, AddsTheCounterByItsEnglishPathWherePossible) {
  const AddCase& c = GetParam();
  Script s;
  // This suite does not derive from CpuSamplerTest, so the test installs the script itself, before
  // cpu_open runs.
  script = &s;
  s.english_status = c.english_status;
  s.add_status = c.localized_status;
  // Without the clamp, -1 would convert to 4294967295 groups. For -1 the call is not installed, so
  // the 0 is not read.
  processor_groups = c.groups < 0 ? 0 : (uint32_t)c.groups;
  // A copy, since the shared tables are const and the group call differs from case to case.
  CpuCalls calls = c.english_available ? english_calls : fake_calls;
  if (c.groups != no_group_call) calls.processor_group_count = fake_group_count;
  CpuSampler sampler = {};
  cpu_open(&sampler, &calls);
  EXPECT_EQ(s.add_calls, c.calls);
  EXPECT_EQ(s.added_path, c.path);
  bool added = c.trace == nullptr;
  EXPECT_EQ(sampler.counter, added ? &counter_object : nullptr);
  if (c.trace)
    EXPECT_EQ(s.trace, std::vector<std::string>{c.trace});
  else
    EXPECT_TRUE(s.trace.empty());
  // The counter added either way is the one the samples read.
  cpu_sample(&sampler, &calls);
  // The first sample only primes the query and the second is the first to format, which is why two
  // samples leave one formatted counter. After a failed add the sampler still formats, passing the
  // null counter it holds.
  cpu_sample(&sampler, &calls);
  EXPECT_EQ(s.formatted_counters, std::vector<void*>(1, added ? &counter_object : nullptr));
  script = nullptr;
}

// In EnglishOnALocalizedSystem the localized call is scripted to fail, yet the counter must be
// added, so success can come only from the English call. Cases that end at the trace text take the
// defaults: no group call, and the processor path.
INSTANTIATE_TEST_SUITE_P(
    Cases, CounterCall,
    testing::Values(
        // A German or Japanese system knows the path only by its English names.
        AddCase{"EnglishOnALocalizedSystem", true, 0, 0xC0000BB8, {"english"}, nullptr},
        AddCase{"EnglishFailureIsTraced", true, 0xC0000BC0, 0, {"english"},
                "PdhAddCounter: 0xC0000BC0\n"},
        AddCase{"LocalizedWithoutTheEnglishCall", false, 0, 0, {"localized"}, nullptr},
        AddCase{"LocalizedFailureIsTraced", false, 0, 0xC0000BB8, {"localized"},
                "PdhAddCounter: 0xC0000BB8\n"},
        AddCase{"OneProcessorGroup", true, 0, 0, {"english"}, nullptr, 1, processor_path},
        // More than 64 logical processors.
        AddCase{"TwoProcessorGroups", true, 0, 0, {"english"}, nullptr, 2, information_path},
        AddCase{"FourProcessorGroups", true, 0, 0, {"english"}, nullptr, 4, information_path},
        AddCase{"TwoGroupsLocalized", false, 0, 0, {"localized"}, nullptr, 2, information_path},
        AddCase{"TwoGroupsFailureIsTraced", true, 0xC0000BB8, 0, {"english"},
                "PdhAddCounter: 0xC0000BB8\n", 2, information_path},
        // The count failed.
        AddCase{"GroupCountUnreadable", true, 0, 0, {"english"}, nullptr, 0, processor_path}),
    [](const testing::TestParamInfo<AddCase>& info) { return std::string(info.param.name); });

TEST_F(CpuSamplerTest, FailedOpenAddsNoCounterAndEverySampleFails) {
  s.open_status = 0xC0000BB8;
  // One failure for each of the two samples, because an empty queue would answer success and prime
  // the sampler.
  s.collect = {0xC0000BBC, 0xC0000BBC};
  cpu_open(&sampler, &fake_calls);
  EXPECT_EQ(s.added_path, "");
  EXPECT_EQ(sample(), 0.0);
  EXPECT_EQ(sample(), 0.0);
  // A null query does not stop the sampler: it still asks for a collection each time and relies on
  // the status to learn of the failure.
  EXPECT_EQ(s.collected_queries, std::vector<void*>(2, nullptr));
  EXPECT_EQ(s.trace, (std::vector<std::string>{"PdhOpenQuery: 0xC0000BB8\n",
                                               "PdhCollectQueryData1: 0xC0000BBC\n",
                                               "PdhCollectQueryData1: 0xC0000BBC\n"}));
  // With no query opened, closing must not reach the close call at all.
  cpu_close(&sampler, &fake_calls);
  EXPECT_TRUE(s.closed.empty());
}

TEST_F(CpuSamplerTest, FailedAddIsTracedAndFormattingThenFails) {
  s.add_status = 0xC0000BC0;
  // One entry is enough for two samples: the first primes and returns 0.0 without formatting, the
  // second formats the null counter and receives 0xC0000BBC.
  s.values = {{0xC0000BBC, 0.0}};
  cpu_open(&sampler, &fake_calls);
  EXPECT_EQ(sample(), 0.0);
  EXPECT_EQ(sample(), 0.0);
  EXPECT_EQ(s.formatted_counters, std::vector<void*>(1, nullptr));
  EXPECT_EQ(s.trace, (std::vector<std::string>{"PdhAddCounter: 0xC0000BC0\n",
                                               "PdhGetFormattedCounterValue: 0xC0000BBC\n"}));
}

// One sample: the collection status, then what formatting returns if it is asked.
struct Sample {
  uint32_t collect;
  uint32_t format;
  // Queued even where it must be ignored: the first sample of FirstCollectionPrimes offers 99.0
  // and must still return 0.0.
  double value;
  double result;
  const char* trace;  // the line this sample writes, or none
};

struct SamplingCase {
  const char* name;
  std::vector<Sample> samples;
};

class CpuSampling : public testing::TestWithParam<SamplingCase> {};

TEST_P(CpuSampling, ResultsAndTrace) {
  Script s;
  script = &s;
  CpuSampler sampler = {};
  cpu_open(&sampler, &fake_calls);
  for (size_t i = 0; i < GetParam().samples.size(); ++i) {
    const Sample& one = GetParam().samples[i];
    // Assigning replaces the whole queue. A value that the previous sample did not take, because
    // it was priming or its collection failed, would otherwise be handed to this one.
    s.collect = {one.collect};
    s.values = {{one.format, one.value}};
    s.trace.clear();
    s.formatted_counters.clear();
    // Read before the call, because a successful first collection sets the flag during the sample.
    bool primed_before = sampler.primed;
    // Exact comparison holds because readings come back neither rounded nor clamped: 100.7 stays
    // 100.7, though it is above 100.
    EXPECT_EQ(cpu_sample(&sampler, &fake_calls), one.result) << "sample " << i;
    if (one.trace)
      EXPECT_EQ(s.trace, std::vector<std::string>{one.trace}) << "sample " << i;
    else
      EXPECT_TRUE(s.trace.empty()) << "sample " << i;
    // The counter is formatted only after a successful collection of a primed query.
    EXPECT_EQ(s.formatted_counters.size(), primed_before && one.collect == 0 ? 1u : 0u)
        << "sample " << i;
  }
  script = nullptr;
}

// In NegativeDenominatorIsSilent, format status 0x800007D6 gives 0.0 without a trace line, while
// 0xC0000BC6 in the last case gives 0.0 with one. That case also shows that a failure does not
// undo the priming: after the failed collection the next sample returns 71.0 at once.
INSTANTIATE_TEST_SUITE_P(
    Cases, CpuSampling,
    testing::Values(
        SamplingCase{"FirstCollectionPrimes",
                     {{0, 0, 99.0, 0.0, nullptr},
                      {0, 0, 42.25, 42.25, nullptr},
                      {0, 0, 100.7, 100.7, nullptr}}},
        SamplingCase{"FailedCollectionLeavesItUnprimed",
                     {{0x800007D5, 0, 0, 0.0, "PdhCollectQueryData1: 0x800007D5\n"},
                      {0, 0, 55.0, 0.0, nullptr},
                      {0, 0, 12.5, 12.5, nullptr}}},
        SamplingCase{"NegativeDenominatorIsSilent",
                     {{0, 0, 0, 0.0, nullptr},
                      {0, 0x800007D6, 0, 0.0, nullptr},
                      {0, 0x800007D6, 0, 0.0, nullptr},
                      {0, 0, 30.0, 30.0, nullptr}}},
        SamplingCase{"FailuresYieldZeroNotThePreviousValue",
                     {{0, 0, 0, 0.0, nullptr},
                      {0, 0, 70.0, 70.0, nullptr},
                      {0, 0xC0000BC6, 0, 0.0, "PdhGetFormattedCounterValue: 0xC0000BC6\n"},
                      {0, 0xC0000BC6, 0, 0.0, "PdhGetFormattedCounterValue: 0xC0000BC6\n"},
                      {0x800007D5, 0, 0, 0.0, "PdhCollectQueryData1: 0x800007D5\n"},
                      {0, 0, 71.0, 71.0, nullptr}}}),
    [](const testing::TestParamInfo<SamplingCase>& info) { return std::string(info.param.name); });

// The first close must make the sampler forget its query; if it did not, the second would release
// the same handle again and closed would hold two entries.
TEST_F(CpuSamplerTest, CloseReleasesTheQueryOnce) {
  cpu_open(&sampler, &fake_calls);
  cpu_close(&sampler, &fake_calls);
  cpu_close(&sampler, &fake_calls);
  EXPECT_EQ(s.closed, std::vector<void*>(1, &query_object));
}

}  // namespace

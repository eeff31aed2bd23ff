// The trigger overlap cache on its own: steps of added pairs in, enters and exits out.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <qvtest/log_capture.h>

#include "shared/trigger_overlaps.h"

namespace
{
    using Pair = std::pair<int, int>;
    using Step = std::vector<Pair>;

    // Objects are small integers; their keys and user data are derived from them.
    uintptr_t Key(int object) { return (uintptr_t)(0x1000 + 16 * object); }
    // User data starts at 0x9000 and keys at 0x1000, 16 apart: object 3 has the key 0x1030 and the
    // user data 0x9003. The two ranges do not meet for the objects used here, so a key reported as
    // user data shows up as a wrong object.
    void* UserData(int object) { return (void*)(uintptr_t)(0x9000 + object); }
    int ObjectOf(void* user_data) { return (int)((uintptr_t)user_data - 0x9000); }

    // Turns callbacks into text such as "1 enter 0-1", step number first, so that a whole run can
    // be compared with one list.
    struct Reports
    {
        static void OnEnter(const qvPhysics::TriggerEnter& enter, void* user)
        {
            Reports* r = (Reports*)user;
            r->m_Events.push_back(std::to_string(r->m_Step) + " enter " + std::to_string(ObjectOf(enter.m_UserDataA)) +
                                  "-" + std::to_string(ObjectOf(enter.m_UserDataB)));
        }
        static void OnExit(const qvPhysics::TriggerExit& exit, void* user)
        {
            Reports* r = (Reports*)user;
            // The tests do not rely on which object an exit names first, so the smaller number is
            // put in front. Enters keep the order in which the pair was added.
            int a = ObjectOf(exit.m_UserDataA);
            int b = ObjectOf(exit.m_UserDataB);
            r->m_Exits.push_back(Pair(std::min(a, b), std::max(a, b)));
            r->m_Events.push_back(std::to_string(r->m_Step) + " exit " + std::to_string(std::min(a, b)) + "-" +
                                  std::to_string(std::max(a, b)));
        }

        int m_Step = 0;
        std::vector<std::string> m_Events;
        std::vector<Pair> m_Exits;
    };

    void Add(qvPhysics::OverlapCache* cache, Reports* reports, const Pair& pair, bool callbacks = true)
    {
        qvPhysics::OverlapCacheAddData data;
        // A null callback still lets the pair be stored; only the report is left out.
        data.m_TriggerEnteredCallback = callbacks ? Reports::OnEnter : 0;
        data.m_TriggerEnteredUserData = reports;
        data.m_ObjectA = Key(pair.first);
        data.m_UserDataA = UserData(pair.first);
        data.m_ObjectB = Key(pair.second);
        data.m_UserDataB = UserData(pair.second);
        data.m_GroupA = (uint16_t)pair.first;
        data.m_GroupB = (uint16_t)pair.second;
        qvPhysics::OverlapCacheAdd(cache, data);
    }

    // One step as the worlds run it: reset, every add, prune.
    void RunStep(qvPhysics::OverlapCache* cache, Reports* reports, const Step& pairs, bool callbacks = true)
    {
        ++reports->m_Step;
        qvPhysics::OverlapCacheReset(cache);
        for (const Pair& pair : pairs)
            Add(cache, reports, pair, callbacks);
        // The prune ends the held pairs that no add has named since the reset, so it has to come
        // after the last add; run earlier, it would end overlaps that are still there.
        qvPhysics::OverlapCachePrune(cache, callbacks ? Reports::OnExit : 0, reports);
    }

    // The objects the record of object lists.
    std::set<int> Listed(qvPhysics::OverlapCache* cache, int object)
    {
        std::set<int> listed;
        qvPhysics::Overlap* overlap = cache->m_OverlapCache.Get(Key(object));
        // No record gives a null pointer, which the loop condition turns into an empty set. The
        // division undoes Key: (0x1030 - 0x1000) / 16 = 3.
        for (uint32_t i = 0; overlap && i < overlap->m_Count; ++i)
            listed.insert((int)((overlap->m_Entries[i].m_Object - 0x1000) / 16));
        return listed;
    }

    struct Scenario
    {
        const char* m_Name;
        // The most other objects one record can list, not the number of records.
        uint32_t m_Capacity;
        std::vector<Step> m_Steps;
        std::vector<std::string> m_Events;
        // ERROR lines expected.
        uint32_t m_Errors;
    };

    TEST(TriggerOverlaps, steps_of_pairs_give_one_enter_and_one_exit_per_overlap)
    {
        // A pair needs room in the records of both objects. With capacity 2, object 1 lists 3 and
        // 4 and is full, so 2-1 is refused although 2 has a free place; it logs one error and
        // gives neither enter nor exit. With capacity 0 the pair is refused in both steps, hence
        // two errors and no events.
        const Scenario scenarios[] = {
            {"touching in steps 1 to 3", 16, {{{0, 1}}, {{0, 1}}, {{0, 1}}, {}}, {"1 enter 0-1", "4 exit 0-1"}, 0},
            {"two children of one pair in a step", 16, {{{0, 1}, {0, 1}}, {}}, {"1 enter 0-1", "2 exit 0-1"}, 0},
            {"apart for a step", 16, {{{0, 1}}, {}, {{0, 1}}}, {"1 enter 0-1", "2 exit 0-1", "3 enter 0-1"}, 0},
            {"capacity 1, two boxes at once", 1, {{{0, 1}, {0, 2}}, {}}, {"1 enter 0-1", "2 exit 0-1"}, 1},
            {"capacity 1, the other side full", 1, {{{1, 2}}, {{1, 2}, {0, 1}}, {}},
             {"1 enter 1-2", "3 exit 1-2"}, 1},
            {"capacity 2, a full record refuses a third",
             2,
             {{{1, 3}, {1, 4}, {2, 5}}, {{1, 3}, {1, 4}, {2, 5}, {2, 1}}, {}},
             {"1 enter 1-3", "1 enter 1-4", "1 enter 2-5", "3 exit 1-3", "3 exit 1-4", "3 exit 2-5"},
             1},
            {"capacity 0 acts full", 0, {{{0, 1}}, {{0, 1}}, {}}, {}, 2},
        };
        for (const Scenario& scenario : scenarios)
        {
            qvTest::LogCapture log;
            qvPhysics::OverlapCache cache(scenario.m_Capacity);
            qvPhysics::OverlapCacheInit(&cache);
            Reports reports;
            for (const Step& step : scenario.m_Steps)
                RunStep(&cache, &reports, step);
            // The order within a step is the table's.
            std::sort(reports.m_Events.begin(), reports.m_Events.end());
            EXPECT_EQ(reports.m_Events, scenario.m_Events) << scenario.m_Name;
            EXPECT_EQ(log.Count("ERROR:PHYSICS: Trigger overlap capacity reached, overlap will not be stored for "
                                "enter/exit callbacks."),
                      scenario.m_Errors)
                << scenario.m_Name;
        }
    }

    TEST(TriggerOverlaps, enter_reports_the_pair_as_added)
    {
        qvPhysics::OverlapCache cache(4);
        qvPhysics::OverlapCacheInit(&cache);
        struct Seen
        {
            static void OnEnter(const qvPhysics::TriggerEnter& enter, void* user) { *(qvPhysics::TriggerEnter*)user = enter; }
        };
        qvPhysics::TriggerEnter seen = {};
        qvPhysics::OverlapCacheAddData data;
        data.m_TriggerEnteredCallback = Seen::OnEnter;
        data.m_TriggerEnteredUserData = &seen;
        data.m_ObjectA = Key(3);
        data.m_UserDataA = UserData(3);
        data.m_ObjectB = Key(5);
        data.m_UserDataB = UserData(5);
        // Groups that differ from each other and from the object numbers, so that a swapped or
        // mixed-up field shows.
        data.m_GroupA = 4;
        data.m_GroupB = 8;
        qvPhysics::OverlapCacheAdd(&cache, data);
        EXPECT_EQ(seen.m_UserDataA, UserData(3));
        EXPECT_EQ(seen.m_UserDataB, UserData(5));
        EXPECT_EQ(seen.m_GroupA, 4);
        EXPECT_EQ(seen.m_GroupB, 8);
    }

    TEST(TriggerOverlaps, removing_an_object_ends_its_pairs_without_exits)
    {
        qvPhysics::OverlapCache cache(16);
        qvPhysics::OverlapCacheInit(&cache);
        Reports reports;
        RunStep(&cache, &reports, {{0, 1}, {0, 2}});
        qvPhysics::OverlapCacheRemove(&cache, Key(1));
        // An object without a record is ignored.
        qvPhysics::OverlapCacheRemove(&cache, Key(7));
        EXPECT_EQ(Listed(&cache, 0), (std::set<int>{2}));
        EXPECT_EQ(cache.m_OverlapCache.Get(Key(1)), nullptr);
        // An empty step ends what is left. Only 0-2 reports an exit; 0-1 ended with the removal
        // and stays silent.
        RunStep(&cache, &reports, {});
        EXPECT_EQ(reports.m_Events, (std::vector<std::string>{"1 enter 0-1", "1 enter 0-2", "2 exit 0-2"}));
    }

    TEST(TriggerOverlaps, pairs_tracked_without_callbacks_report_only_later_changes)
    {
        qvPhysics::OverlapCache cache(16);
        qvPhysics::OverlapCacheInit(&cache);
        Reports reports;
        // Step 1 stores 0-1 and 0-2 in silence. In step 2, 0-1 is already held and gives no enter,
        // 0-3 is new, and 0-2 exits although its enter was never reported.
        RunStep(&cache, &reports, {{0, 1}, {0, 2}}, false);
        RunStep(&cache, &reports, {{0, 1}, {0, 3}});
        EXPECT_EQ(reports.m_Events, (std::vector<std::string>{"2 enter 0-3", "2 exit 0-2"}));
    }

    TEST(TriggerOverlaps, growing_past_the_first_entries_loses_no_record)
    {
        // One trigger touching 150 objects: 151 records, the table grows from 128 entries several
        // times while they are added.
        const int kObjects = 150;
        // Object 0 lists all 150 others, so the capacity has to be at least that for none to be
        // refused.
        qvPhysics::OverlapCache cache(kObjects);
        qvPhysics::OverlapCacheInit(&cache);
        Reports reports;
        Step step;
        for (int i = 1; i <= kObjects; ++i)
            step.push_back(Pair(0, i));
        RunStep(&cache, &reports, step);
        EXPECT_EQ(cache.m_OverlapCache.Size(), (uint32_t)kObjects + 1);
        EXPECT_GT(cache.m_OverlapCache.Capacity(), 128u);
        EXPECT_EQ(Listed(&cache, 0).size(), (size_t)kObjects);
        RunStep(&cache, &reports, step);
        EXPECT_EQ(reports.m_Events.size(), (size_t)kObjects);
        RunStep(&cache, &reports, {});
        EXPECT_EQ(reports.m_Exits.size(), (size_t)kObjects);
        // Checked from the side of each touched object, as a pair left behind on one side only
        // would be missed by counting exits.
        for (int i = 1; i <= kObjects; ++i)
            EXPECT_TRUE(Listed(&cache, i).empty()) << i;
    }

    TEST(TriggerOverlaps, random_steps_match_a_set_of_pairs)
    {
        // 40 objects, 300 steps of random pairs (some twice) and removals, against a model: the pairs
        // of each step that the model did not hold enter, the held pairs not seen exit once.
        const int kObjects = 40;
        // A fixed seed gives the same sequence in every run, so a failing step can be repeated.
        std::mt19937 random(1234);
        // An object can touch at most 39 others, so no pair is refused and the model needs no
        // notion of capacity.
        qvPhysics::OverlapCache cache(kObjects);
        qvPhysics::OverlapCacheInit(&cache);
        Reports reports;
        std::set<Pair> held;
        std::set<int> removed;
        for (int s = 0; s < 300; ++s)
        {
            Step step;
            std::set<Pair> seen;
            int count = (int)(random() % 30);
            for (int i = 0; i < count; ++i)
            {
                int a = (int)(random() % kObjects);
                int b = (int)(random() % kObjects);
                if (a == b || removed.count(a) || removed.count(b))
                    continue;
                // The cache gets the pair in the order drawn, the model with the smaller number
                // first, so (7, 3) and (3, 7) are two adds but one overlap.
                step.push_back(Pair(a, b));
                seen.insert(Pair(std::min(a, b), std::max(a, b)));
            }
            reports.m_Exits.clear();
            reports.m_Events.clear();
            RunStep(&cache, &reports, step);

            std::set<Pair> entered;
            for (const Pair& pair : seen)
                if (!held.count(pair))
                    entered.insert(pair);
            // A multiset keeps duplicates, so a pair that exits twice in a step fails the
            // comparison; a set would hide it.
            std::multiset<Pair> exits(reports.m_Exits.begin(), reports.m_Exits.end());
            std::multiset<Pair> expected_exits;
            for (const Pair& pair : held)
                if (!seen.count(pair))
                    expected_exits.insert(pair);
            EXPECT_EQ(exits, expected_exits) << "step " << s;
            // Each callback adds one event, and an exit also adds one entry to m_Exits, so the
            // difference is the number of enters.
            EXPECT_EQ(reports.m_Events.size() - reports.m_Exits.size(), entered.size()) << "step " << s;
            held = seen;

            // Now and then an object goes, silently.
            if (random() % 10 == 0)
            {
                // The object may be gone already; removing one without a record does nothing. The
                // model drops its pairs here too, so the next step expects no exits for them.
                int gone = (int)(random() % kObjects);
                qvPhysics::OverlapCacheRemove(&cache, Key(gone));
                removed.insert(gone);
                for (auto it = held.begin(); it != held.end();)
                    it = (it->first == gone || it->second == gone) ? held.erase(it) : std::next(it);
            }

            // Symmetry: every listed pair is listed from both sides.
            for (int o = 0; o < kObjects; ++o)
                for (int other : Listed(&cache, o))
                    EXPECT_EQ(Listed(&cache, other).count(o), 1u) << o << " lists " << other;
        }
    }
}

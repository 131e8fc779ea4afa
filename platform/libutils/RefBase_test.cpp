/*
 * Tests the host RefBase, sp, wp and LightRefBase. Counted objects report their first reference,
 * last strong reference and deletion into a Tally. The tests check those tallies through copies,
 * moves, assignment, comparisons, weak promotion, deletion by the owner, and threads racing on one
 * object.
 */
#include <utils/RefBase.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace android {
namespace {

// Counts constructions, first references and deletions, process-wide.
struct Tally {
    std::atomic<int> firstRefs{0};
    std::atomic<int> lastStrong{0};
    std::atomic<int> deleted{0};
};

class Counted : public RefBase {
public:
    explicit Counted(Tally *t) : mTally(t) {}
    // Deletion is counted in the destructor, so t.deleted shows exactly when the last strong
    // reference freed the object.
    ~Counted() override { mTally->deleted++; }
    int value = 7;

protected:
    void onFirstRef() override { mTally->firstRefs++; }
    void onLastStrongRef(const void *) override { mTally->lastStrong++; }

private:
    Tally *mTally;
};

class Derived : public Counted {
public:
    using Counted::Counted;
};

TEST(RefBase, DeletedAtLastStrongAndFirstRefOnce) {
    Tally t;
    {
        sp<Counted> a = new Counted(&t);
        // The first sp runs onFirstRef at once, and getStrongCount reports 1 rather than the
        // internal starting offset.
        EXPECT_EQ(t.firstRefs, 1);
        EXPECT_EQ(a->getStrongCount(), 1);
        sp<Counted> b = a;            // copy
        sp<Counted> c(std::move(b));  // move leaves b empty, count unchanged
        EXPECT_EQ(b, nullptr);
        EXPECT_EQ(a->getStrongCount(), 2);
        c.clear();
        EXPECT_EQ(a->getStrongCount(), 1);
        EXPECT_EQ(t.deleted, 0);
        EXPECT_EQ(t.firstRefs, 1);
    }
    EXPECT_EQ(t.deleted, 1);
    EXPECT_EQ(t.lastStrong, 1);
}

TEST(RefBase, AssignmentKeepsCountsRight) {
    Tally t;
    sp<Counted> a = new Counted(&t);
    sp<Counted> b = new Counted(&t);
    // Assigning an sp to itself must keep the object alive.
    a = a;  // self-assignment must not free
    EXPECT_EQ(t.deleted, 0);
    a = b;  // old object of a goes
    EXPECT_EQ(t.deleted, 1);
    EXPECT_EQ(b->getStrongCount(), 2);
    // The move leaves a empty without adding a reference, so b's object drops back to one holder.
    b = std::move(a);
    EXPECT_EQ(b->getStrongCount(), 1);
    b = nullptr;
    EXPECT_EQ(t.deleted, 2);
}

TEST(RefBase, ComparisonsAndConversions) {
    Tally t;
    sp<Counted> empty;
    EXPECT_TRUE(empty == nullptr);
    EXPECT_TRUE(empty == NULL);
    EXPECT_TRUE(empty == 0);
    EXPECT_EQ(empty.get(), nullptr);

    sp<Derived> d = new Derived(&t);
    sp<Counted> base = d;  // derived to base
    EXPECT_TRUE(base == d);
    EXPECT_FALSE(base != d);
    EXPECT_TRUE(base != nullptr);
    EXPECT_TRUE(base == d.get());
    EXPECT_EQ((*base).value, 7);
    sp<Counted> other = new Counted(&t);
    // For two distinct objects exactly one ordering holds, so this is true whichever address is
    // lower.
    EXPECT_TRUE((base < other) != (other < base));
    EXPECT_EQ(d->getStrongCount(), 2);
}

TEST(RefBase, WeakPromotesOnlyWhileAlive) {
    Tally t;
    wp<Counted> weak;
    {
        sp<Counted> strong = new Counted(&t);
        weak = strong;
        sp<Counted> promoted = weak.promote();
        ASSERT_NE(promoted, nullptr);
        EXPECT_EQ(promoted.get(), strong.get());
        EXPECT_EQ(strong->getStrongCount(), 2);
    }
    EXPECT_EQ(t.deleted, 1);
    EXPECT_EQ(weak.promote(), nullptr);  // the count block outlives the object
    weak.clear();
}

TEST(RefBase, PromoteOfNeverHeldObjectRunsFirstRef) {
    Tally t;
    Counted *raw = new Counted(&t);
    // This object is never strongly held, so promote goes through attemptIncStrong's
    // first-reference branch.
    wp<Counted> weak(raw);
    sp<Counted> strong = weak.promote();
    ASSERT_NE(strong, nullptr);
    EXPECT_EQ(t.firstRefs, 1);
    weak.clear();
    // The weak reference is dropped first, so the strong clear is the one that deletes the object.
    strong.clear();
    EXPECT_EQ(t.deleted, 1);
}

TEST(RefBase, NeverHeldObjectDeletedByOwner) {
    Tally t;
    Counted *raw = new Counted(&t);
    delete raw;  // must also free the count block (ASan sees a leak otherwise)
    EXPECT_EQ(t.deleted, 1);
    EXPECT_EQ(t.firstRefs, 0);
}

// Many threads copy and drop references to one object while a weak holder
// keeps promoting; the object must be deleted exactly once, after everyone.
TEST(RefBase, ConcurrentReferencesDeleteOnce) {
    for (int round = 0; round < 20; ++round) {
        Tally t;
        sp<Counted> shared = new Counted(&t);
        wp<Counted> weak = shared;
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            // Each thread takes its own copy, which keeps the object alive until that thread calls
            // copy.clear, even after shared is dropped.
            threads.emplace_back([&, copy = shared]() mutable {
                // The spin makes the threads start together, after the main thread has given up
                // its own reference.
                while (!go.load()) {
                }
                for (int k = 0; k < 2000; ++k) {
                    sp<Counted> a = copy;
                    sp<Counted> b = std::move(a);
                    if (sp<Counted> p = weak.promote(); p != nullptr) {
                        EXPECT_EQ(p->value, 7);
                    }
                }
                copy.clear();
            });
        }
        shared.clear();
        go = true;
        for (auto &th : threads) th.join();
        // Deletion must happen once, at the last thread's copy.clear, and onFirstRef must have run
        // only for the first sp.
        EXPECT_EQ(t.deleted, 1);
        EXPECT_EQ(t.firstRefs, 1);
        EXPECT_EQ(weak.promote(), nullptr);
    }
}

struct Light : public LightRefBase<Light> {
    explicit Light(int *d) : deleted(d) {}
    ~Light() { ++*deleted; }
    int *deleted;
};

// LightRefBase keeps a single count; the object is deleted when the last of a and b goes out of
// scope.
TEST(RefBase, LightRefBaseDeletesAtZero) {
    int deleted = 0;
    {
        sp<Light> a = new Light(&deleted);
        sp<Light> b = a;
        EXPECT_EQ(a->getStrongCount(), 2);
    }
    EXPECT_EQ(deleted, 1);
}

}  // namespace
}  // namespace android

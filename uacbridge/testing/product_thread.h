// One thread of the product in a test, joined with a bound so that a hang
// fails the test instead of stalling the suite.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <chrono>

class ProductThread {
public:
    ~ProductThread() {
        if (running_) pthread_detach(tid_);
    }
    void start(void *(*fn)(void *), void *arg) {
        ASSERT_EQ(pthread_create(&tid_, nullptr, fn, arg), 0);
        running_ = true;
    }
    bool join(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        if (!running_) return true;
        timespec abs;
        clock_gettime(CLOCK_REALTIME, &abs);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
        abs.tv_sec += ns / 1000000000;
        abs.tv_nsec += ns % 1000000000;
        if (abs.tv_nsec >= 1000000000) {
            abs.tv_sec++;
            abs.tv_nsec -= 1000000000;
        }
        if (pthread_timedjoin_np(tid_, nullptr, &abs) != 0) return false;
        running_ = false;
        return true;
    }
    bool running() const { return running_; }
    pthread_t id() const { return tid_; }

private:
    pthread_t tid_{};
    bool running_ = false;
};

// Test support shared by the scene tests that play a small production of their
// own: a record written by its store function as a pack payload, a stencil drawn
// by a function, the sequence text of some rows, and the run of the production
// in a child process, which exits 3 when a check failed there. Header only.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/crash.h"
#include "core/io.h"
#include "n3d/n3d_asset.h"
#include "support/capture.h"
#include "support/vexil_fixture.h"
#include "target/n3d_framebuffer.h"

inline std::string record(const std::function<uint8_t*(uint8_t*)>& store)
{
    std::vector<uint8_t> buf(1 << 21);
    uint8_t* end = store(buf.data());
    return vexil_fixture_asset(std::string(reinterpret_cast<char*>(buf.data()), (size_t)(end - buf.data())));
}

inline vexil_fixture_payload stencil_payload(const std::string& name, int w, int h,
                                             const std::function<int(int, int)>& f)
{
    std::vector<uint32_t> words((size_t)w / 32 * h, 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (f(x, y))
                words[(size_t)(y * w + x) / 32] |= 0x80000000u >> (x & 31);
    n3d_coveragebuffer cb{words.data(), w, h};
    return {name, VEXIL_RSRC_KIND_STENCIL,
            record([&](uint8_t* b) { return n3d_io_coveragebuffer_store(b, &cb, IO_ENDIAN_NATIVE); }), 0};
}

inline std::string sequence(const std::vector<std::string>& rows)
{
    std::string s = "start_op,start_op_v,start_ms,start_prep_rel_ms,end_op,end_op_v,end_ms,func_name,args\n";
    for (auto& r : rows)
        s += r + "\n";
    return s;
}

// Failures recorded so far in the running test; a child inherits the parent's.
inline int failed_parts()
{
    const testing::TestResult* r = testing::UnitTest::GetInstance()->current_test_info()->result();
    int n = 0;
    for (int i = 0; i < r->total_part_count(); i++)
        n += r->GetTestPartResult(i).failed();
    return n;
}

// The production of the payloads and the rows' sequence, started in a child on
// the handle P (which holds a vexil_fixture_host h) and given to body.
template <typename P>
captured_run run_scene_production(const std::function<std::vector<vexil_fixture_payload>()>& payloads,
                                  const std::vector<std::string>& rows, const std::function<void(P&)>& body)
{
    std::string dir = capture_temp_dir();
    captured_run res = capture_run([&] {
        std::vector<vexil_fixture_payload> pak0 = payloads();
        pak0.push_back(vexil_fixture_text("sequence.csv", sequence(rows)));
        vexil_fixture_write_production(dir, {pak0});
        const int failed_before = failed_parts();
        P p;
        vexil_fixture_start(&p.h, dir);
        body(p);
        crash_exit(failed_parts() > failed_before ? 3 : 0);
    });
    vexil_fixture_remove_production(dir);
    rmdir(dir.c_str());
    return res;
}

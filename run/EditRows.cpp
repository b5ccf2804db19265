// The rows of one talker in the edit list with every gain the output gives
// them: the crossfade at each join (a piece's head rising, the tail of the
// one before falling, a row of its own), the fades at the very start and
// end, and a loop's seam, each as the row's rise or fall.

#include "run/RunInternal.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace gorblet::run {

namespace {

/// A quarter sine over output frames [start, start + frames): rising from
/// near 0 to near 1, or falling the other way, as TalkerStream and
/// cross_seam play it.
struct Curve {
    std::int64_t start = 0;
    std::int64_t frames = 0;
    bool rising = true;

    std::int64_t end() const { return start + frames; }
    bool overlaps(std::int64_t a, std::int64_t b) const { return start < b && a < end(); }
    double at(std::int64_t t) const {
        const double x = std::numbers::pi / 2 * (static_cast<double>(t - start) + 0.5) /
                         static_cast<double>(frames);
        return rising ? std::sin(x) : std::cos(x);
    }
};

/// Output frames from `a` to `b` of input frames from `input` on, under
/// `curves`, as rows: one row where it holds at most one rise and one fall,
/// which every row of a piece does up to fades longer than a chunk; where
/// two rises or two falls meet (a crossfade inside a loop's seam or the
/// end's fade), a row per frame with its gain worked out.
class RowMaker {
public:
    RowMaker(std::vector<EditRow>& r, int t, std::size_t i, double g)
        : rows(r), talker(t), input(i), gain_db(g) {}

    /// The layer of the rows added next.
    int layer = 0;

    void add(std::int64_t a, std::int64_t b, std::int64_t source,
             const std::vector<Curve>& curves) {
        std::vector<Curve> on;
        std::vector<std::int64_t> cuts{a, b};
        for (const Curve& c : curves)
            if (c.frames > 0 && c.overlaps(a, b)) {
                on.push_back(c);
                for (const std::int64_t cut : {c.start, c.end()})
                    if (cut > a && cut < b)
                        cuts.push_back(cut);
            }
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        // Greedy: each part joins the row before while that row still has
        // at most one rise and one fall.
        std::int64_t from = a;
        const Curve* rise = nullptr;
        const Curve* fall = nullptr;
        for (std::size_t p = 0; p + 1 < cuts.size(); ++p) {
            const std::int64_t x = cuts[p];
            const std::int64_t y = cuts[p + 1];
            const Curve* r = nullptr;
            const Curve* f = nullptr;
            int rises = 0;
            int falls = 0;
            for (const Curve& c : on)
                if (c.overlaps(x, y)) {
                    if (c.rising) {
                        ++rises;
                        r = &c;
                    } else {
                        ++falls;
                        f = &c;
                    }
                }
            // A row's rise starts with it and its fall ends with it: a rise
            // that begins, or a fall that ends, within it starts a row.
            const bool fits = (r == nullptr || r == rise || (rise == nullptr && from == x)) &&
                              (f == nullptr ? fall == nullptr : fall == nullptr || f == fall);
            if (rises > 1 || falls > 1 || !fits) {
                row(from, x, source + (from - a), rise, fall);
                from = x;
                rise = fall = nullptr;
            }
            if (rises > 1 || falls > 1) {
                for (std::int64_t t = x; t < y; ++t)
                    frame(t, source + (t - a), on);
                from = y;
                continue;
            }
            rise = r != nullptr ? r : rise;
            fall = f != nullptr ? f : fall;
        }
        row(from, b, source + (from - a), rise, fall);
    }

private:
    void row(std::int64_t a, std::int64_t b, std::int64_t source, const Curve* rise,
             const Curve* fall) {
        if (a >= b)
            return;
        EditRow e{talker, {a, b - a, source}, input, gain_db};
        e.layer = layer;
        if (rise != nullptr) {
            e.in_length = rise->frames;
            e.in_offset = a - rise->start;
            e.fade_in = std::min(b - a, rise->end() - a);
        }
        if (fall != nullptr) {
            e.out_length = fall->frames;
            e.out_offset = fall->end() - b;
            e.fade_out = std::min(b - a, b - fall->start);
        }
        // Hard joins: a stretch that follows on from the row before in the
        // output and in the input is one row, as the listener hears it.
        if (rise == nullptr && fall == nullptr && !rows.empty()) {
            EditRow& last = rows.back();
            if (last.talker == talker && last.layer == layer && last.fade_in == 0 &&
                last.fade_out == 0 && last.gain_db == gain_db &&
                last.stretch.output_start + last.stretch.frames == a &&
                last.stretch.input_start + last.stretch.frames == source) {
                last.stretch.frames += b - a;
                return;
            }
        }
        rows.push_back(e);
    }

    void frame(std::int64_t t, std::int64_t source, const std::vector<Curve>& on) {
        double g = 1;
        for (const Curve& c : on)
            if (c.overlaps(t, t + 1))
                g *= c.at(t);
        EditRow e{talker, {t, 1, source}, input, gain_db + 20 * std::log10(g)};
        e.layer = layer;
        rows.push_back(e);
    }

    std::vector<EditRow>& rows;
    int talker;
    std::size_t input;
    double gain_db;
};

} // namespace

void add_talker_rows(std::vector<EditRow>& rows, int talker, std::size_t input, double gain_db,
                     const Plan& plan, const PauseFree& material, const FadeShape& shape) {
    const std::int64_t fade = shape.fade_frames;
    const std::int64_t length = shape.length;
    const std::int64_t loop_fade = shape.loop_fade;
    // The talker's stream as TalkerStream plays it, before a loop's shift.
    const std::int64_t stream_frames = std::min(length + loop_fade, plan.frames);
    const std::int64_t ends = loop_fade == 0 ? std::min(fade, stream_frames) : 0;
    const std::vector<Curve> envelope{{0, ends, true}, {stream_frames - ends, ends, false}};
    struct Placement {
        std::int64_t from, to; // stream frames
        std::int64_t shift;    // to output frames
        Curve seam;
    };
    std::vector<Placement> placements{
        {loop_fade, stream_frames, -loop_fade, {length - loop_fade, loop_fade, false}}};
    if (loop_fade > 0)
        placements.push_back(
            {0, loop_fade, length - loop_fade, {length - loop_fade, loop_fade, true}});

    const std::size_t first = rows.size();
    RowMaker maker(rows, talker, input, gain_db);
    const std::vector<Piece>& pieces = plan.pieces;
    std::int64_t start = 0;
    for (std::size_t j = 0; j < pieces.size() && start < stream_frames;
         start += pieces[j].frames, ++j) {
        const std::int64_t head = j > 0 ? std::min(fade, pieces[j].frames) : 0;
        const std::int64_t tail = j + 1 < pieces.size() ? std::min(fade, pieces[j + 1].frames) : 0;
        const std::int64_t body_end = start + pieces[j].frames;
        struct Part {
            std::int64_t from, to;
            Curve curve;
        };
        const Part parts[] = {{start, body_end, {start, head, true}},
                              {body_end, body_end + tail, {body_end, tail, false}}};
        for (std::size_t p = 0; p < placements.size(); ++p)
            for (std::size_t q = 0; q < 2; ++q) {
                const Placement& place = placements[p];
                const Part& part = parts[q];
                maker.layer = p == 1 ? 2 : static_cast<int>(q);
                const std::int64_t a = std::max({part.from, place.from, std::int64_t{0}});
                const std::int64_t b = std::min({part.to, place.to, stream_frames});
                if (a >= b)
                    continue;
                std::vector<Curve> curves = envelope;
                curves.push_back(part.curve);
                for (Curve& c : curves)
                    c.start += place.shift;
                curves.push_back(place.seam);
                std::int64_t at = a + place.shift;
                material.for_each_run(pieces[j].start + (a - start), b - a,
                                      [&](std::int64_t source, std::int64_t n) {
                                          maker.add(at, at + n, source, curves);
                                          at += n;
                                      });
            }
    }
    std::stable_sort(rows.begin() + static_cast<std::ptrdiff_t>(first), rows.end(),
                     [](const EditRow& x, const EditRow& y) {
                         return std::pair(x.stretch.output_start, x.layer) <
                                std::pair(y.stretch.output_start, y.layer);
                     });
}

} // namespace gorblet::run

// The compiled part of the Python package gorblet: Material, babble and
// main over the program's own run. The package's __init__.py adds the
// Python-side conveniences; the calls here take their inputs already
// sorted (paths, or arrays with their rates).

#include "Material.h"

#include "app/cli.h"
#include "app/options.h"
#include "io/FileError.h"
#include "run/Run.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cmath>
#include <variant>

namespace gorblet::python {

using namespace gorblet::app;
using namespace gorblet::io;
using namespace gorblet::run;

namespace py = pybind11;

namespace {

/// Asked between the blocks of a run on a Python thread: a signal Python
/// has noted (Ctrl-C) runs its handler, and the KeyboardInterrupt (or what
/// else the handler raises) stops the run. At most every 50 ms, so that
/// taking the GIL costs nothing next to the work.
void hear_python_signals() {
    thread_local auto last = std::chrono::steady_clock::now();
    const auto now = std::chrono::steady_clock::now();
    if (now - last < std::chrono::milliseconds(50))
        return;
    last = now;
    const py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0)
        throw Interrupted{};
}

/// `work()` with the GIL released and Python's signals heard between its
/// blocks: an interrupted run leaves nothing and raises the signal's error.
template <typename Work> auto without_gil(const Work& work) {
    struct Check {
        InterruptCheck before = set_interrupt_check(hear_python_signals);
        ~Check() { set_interrupt_check(before); }
    } check;
    try {
        const py::gil_scoped_release release;
        return work();
    } catch (const Interrupted&) {
        throw py::error_already_set();
    }
}

/// A file name or argument from Python as the system takes it: str in the
/// file system's encoding with its escapes (what os.fsdecode made of bytes
/// that are no UTF-8 gives those bytes back), bytes as they are.
std::string system_text(const py::handle& item) {
    if (py::isinstance<py::bytes>(item))
        return item.cast<std::string>();
    if (!py::isinstance<py::str>(item))
        throw py::type_error("an argument or file name is str or bytes, not " +
                             std::string(py::str(item.get_type().attr("__name__"))));
    const auto encoded = py::reinterpret_steal<py::bytes>(PyUnicode_EncodeFSDefault(item.ptr()));
    if (!encoded)
        throw py::error_already_set();
    return encoded.cast<std::string>();
}

/// `text` as a Python str: a name's bytes that are no UTF-8 as
/// os.fsdecode gives them, so that os.fsencode makes the name again.
py::str python_text(const std::string& text) {
    return py::reinterpret_steal<py::str>(
        PyUnicode_DecodeFSDefaultAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

/// Raises `type` with `message`, names in it that are no UTF-8 kept.
void set_error(PyObject* type, const std::string& message) {
    PyErr_SetObject(type, python_text(message).ptr());
}

/// The array's values as the memory input takes them: of one of the four
/// types a WAV file can hold, in C order; float16 and the like as float32.
py::array values_of(const py::array& array, const std::string& name) {
    const py::dtype type = array.dtype();
    const char kind = type.kind();
    if (kind == 'f' && type.itemsize() == 8)
        return py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
    if (kind == 'f')
        return py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(array);
    if (kind == 'i' && type.itemsize() == 2)
        return py::array_t<std::int16_t, py::array::c_style | py::array::forcecast>::ensure(array);
    if (kind == 'i' && type.itemsize() == 4)
        return py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>::ensure(array);
    throw UsageError(name + " holds values of dtype " +
                     py::str(static_cast<const py::handle&>(type)).cast<std::string>() +
                     "; gorblet takes float32, float64, int16 or int32");
}

MemoryAudio::Type type_of(const py::array& values) {
    const py::dtype type = values.dtype();
    if (type.kind() == 'f')
        return type.itemsize() == 8 ? MemoryAudio::Type::float64 : MemoryAudio::Type::float32;
    return type.itemsize() == 2 ? MemoryAudio::Type::int16 : MemoryAudio::Type::int32;
}

/// Python numbers as the command line's text: a percentage, or as typed.
std::optional<std::string>
threshold_text(const std::optional<std::variant<std::string, double>>& t) {
    if (!t)
        return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&*t))
        return *text;
    return number_text(std::get<double>(*t));
}

/// An array of audio at `array_rate` as a material's input, checked as the
/// command line checks a file's; `name` names it in messages. A copy of
/// its values, which the material may read long after the array is gone,
/// unless `borrowed`: the array, of values_of()'s types already, outlives
/// every reading of them (a target, read within its call).
MaterialInput memory_input(const py::array& array, int array_rate, const std::string& name,
                           bool borrowed = false) {
    const py::array values = values_of(array, name);
    if (values.ndim() < 1 || values.ndim() > 2)
        throw UsageError(name + " has " + std::to_string(values.ndim()) +
                         " dimensions; gorblet takes (frames,) or (frames, channels)");
    const auto count = values.ndim() == 2 ? values.shape(1) : 1;
    if (count < 1 || count > 64)
        throw UsageError(name + " has " + std::to_string(count) +
                         " channels; gorblet takes 1 to 64, an array being (frames, "
                         "channels)");
    if (array_rate < 1000 || array_rate > 768000)
        throw UsageError(name + " has a rate of " + std::to_string(array_rate) +
                         " Hz; gorblet takes 1000 to 768000 Hz");
    // An infinity or NaN would set the level by itself.
    const auto finite_up_to = [&](const auto* values_in) {
        const auto n = static_cast<std::size_t>(values.size());
        std::size_t i = 0;
        while (i < n && std::isfinite(values_in[i]))
            ++i;
        return i;
    };
    if (values.dtype().kind() == 'f') {
        const std::size_t at = values.dtype().itemsize() == 8
                                   ? finite_up_to(static_cast<const double*>(values.data()))
                                   : finite_up_to(static_cast<const float*>(values.data()));
        if (at < static_cast<std::size_t>(values.size()))
            throw UsageError(name +
                             " holds a value that is not a finite number (an infinity or "
                             "NaN) at frame " +
                             std::to_string(at / static_cast<std::size_t>(count)));
    }
    MemoryAudio audio;
    const auto* first = static_cast<const std::uint8_t*>(values.data());
    if (borrowed && values.is(array)) {
        audio.values = std::shared_ptr<const void>(first, [](const void*) {});
    } else {
        const auto copy =
            std::make_shared<const std::vector<std::uint8_t>>(first, first + values.nbytes());
        audio.values = std::shared_ptr<const void>(copy, copy->data());
    }
    audio.type = type_of(values);
    // Checked above, in this message's words.
    audio.finite = true;
    audio.channels = static_cast<std::uint32_t>(count);
    audio.rate_hz = static_cast<std::uint32_t>(array_rate);
    audio.frames = static_cast<std::uint64_t>(values.shape(0));
    return {name, audio};
}

Material make_material(const py::sequence& inputs, int rate, int channels,
                       const std::optional<std::variant<std::string, double>>& threshold,
                       int voices, double voice_range) {
    std::vector<MaterialInput> sorted;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const py::object item = inputs[i];
        if (py::isinstance<py::str>(item)) {
            sorted.push_back({system_text(item), std::nullopt});
            continue;
        }
        const std::string name = "inputs[" + std::to_string(i) + "]";
        const auto pair = item.cast<py::tuple>();
        // A rate beyond int is still a rate out of range, not a failed cast.
        int overflow = 0;
        const long long hz = PyLong_AsLongLongAndOverflow(py::int_(pair[1]).ptr(), &overflow);
        const int kept = overflow != 0 || hz > 768000 || hz < 0 ? 0 : static_cast<int>(hz);
        if (kept == 0 && (overflow != 0 || hz != 0))
            throw UsageError(name + " has a rate of " + std::string(py::str(pair[1])) +
                             " Hz; gorblet takes 1000 to 768000 Hz");
        sorted.push_back(memory_input(pair[0].cast<py::array>(), kept, name));
    }
    return without_gil([&] {
        return Material(sorted, rate, channels, threshold_text(threshold), voices, voice_range);
    });
}

/// Each line as a UserWarning, as a Python caller hears of what was read
/// past, told at the caller's line `level` frames up.
void warn(const std::vector<std::string>& lines, int level = 2) {
    for (const std::string& line : lines)
        if (PyErr_WarnEx(PyExc_UserWarning, line.c_str(), level) != 0)
            throw py::error_already_set();
}

/// The package's array type of babble, gorblet.Babble, looked up once:
/// the package has imported this module by the time it makes babble.
const py::object& babble_type() {
    // Never destroyed, so that it needs no interpreter at the program's
    // end.
    static const auto* type = new py::object(py::module_::import("gorblet").attr("Babble"));
    return *type;
}

/// The values of `made` as a float32 array (frames, channels) that owns
/// them: no copy of them is made.
py::array_t<float> array_of(std::unique_ptr<Babble> made, int channel_count) {
    const auto channels = static_cast<py::ssize_t>(channel_count);
    const py::ssize_t frames = made->frames;
    float* data = made->values.data();
    const py::capsule owner(made.release(), [](void* p) { delete static_cast<Babble*>(p); });
    return py::array_t<float>({frames, channels},
                              {channels * py::ssize_t{sizeof(float)}, py::ssize_t{sizeof(float)}},
                              data, owner);
}

/// What the values of a gorblet.Babble belong to, and its record: the base
/// of the array, where its views find it too. Babble keeps nothing of its
/// own (no __dict__, no __array_finalize__ of Python's), so that making one
/// and its views runs no Python code: babble is made many times a second
/// from many threads at once, which share the GIL.
struct Record {
    /// The values as a run made them, or
    std::unique_ptr<Babble> made;
    /// a float32 array holding them (a babble copied or unpickled).
    py::object array;
    std::uint32_t seed = 0;
    int rate = 0;
};

/// `record` as the base of a gorblet.Babble of shape (frames, channels)
/// over `data`.
py::object babble_over(std::unique_ptr<Record> record, float* data, py::ssize_t frames,
                       py::ssize_t channels) {
    const py::object owner = py::cast(std::move(record));
    // Made as a Babble straight away, through pybind11's own handle on
    // numpy's C API (its array constructor's), rather than as an array and
    // a view of it: one object, and no Python code run.
    const auto& numpy = py::detail::npy_api::get();
    const Py_intptr_t shape[2] = {frames, channels};
    const Py_intptr_t strides[2] = {channels * py::ssize_t{sizeof(float)},
                                    py::ssize_t{sizeof(float)}};
    auto out = py::reinterpret_steal<py::object>(
        numpy.PyArray_NewFromDescr_(reinterpret_cast<PyTypeObject*>(babble_type().ptr()),
                                    py::dtype::of<float>().release().ptr(), 2, shape, strides, data,
                                    py::detail::npy_api::NPY_ARRAY_WRITEABLE_, nullptr));
    if (!out)
        throw py::error_already_set();
    if (numpy.PyArray_SetBaseObject_(out.ptr(), owner.inc_ref().ptr()) != 0)
        throw py::error_already_set();
    return out;
}

/// A gorblet.Babble of the values of `array` with its record: how a copy
/// or an unpickled babble gets one.
py::object babble_of(const py::array& array, std::uint32_t seed, int rate) {
    auto values = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(array);
    if (!values || values.ndim() != 2)
        throw UsageError("a babble is a float32 array of shape (frames, channels)");
    auto record = std::make_unique<Record>();
    record->array = values;
    record->seed = seed;
    record->rate = rate;
    return babble_over(std::move(record), values.mutable_data(), values.shape(0), values.shape(1));
}

// A call of its own rather than through Python: babble is made many
// times a second from many threads, and each of them holds the GIL for
// the least time.
py::object babble(const Material& material, double seconds, std::optional<int> talkers,
                  std::optional<std::int64_t> seed, int intelligibility, double fade_ms,
                  const py::object& level_db, std::optional<double> lufs, double spread, bool loop,
                  std::optional<double> loop_fade_ms, double voices, int threads,
                  bool draw_inputs) {
    BabbleSettings s;
    s.seconds = seconds;
    s.talkers = talkers;
    s.draw_inputs = draw_inputs;
    s.seed = seed;
    s.intelligibility = intelligibility;
    s.fade_ms = fade_ms;
    if (level_db.is_none()) {
        s.level = BabbleSettings::Level::unchanged;
    } else if (py::isinstance<py::str>(level_db)) {
        if (level_db.cast<std::string>() != "auto")
            throw UsageError("level_db takes a level in dBFS from -60 to 0, \"auto\" or None, "
                             "not \"" +
                             level_db.cast<std::string>() + "\"");
    } else {
        s.level = BabbleSettings::Level::given;
        s.level_db = level_db.cast<double>();
    }
    s.lufs = lufs;
    s.spread = spread;
    s.loop = loop;
    s.loop_fade_ms = loop_fade_ms;
    s.threads = threads;
    s.voices = voices;
    auto made = std::make_unique<Babble>();
    *made = without_gil([&] { return material.babble(s); });
    // Told at the line that called the package's Material.babble.
    warn(made->warnings, 2);
    auto record = std::make_unique<Record>();
    record->seed = made->seed;
    record->rate = material.rate_hz();
    float* data = made->values.data();
    const py::ssize_t frames = made->frames;
    record->made = std::move(made);
    return babble_over(std::move(record), data, frames, material.channels());
}

py::tuple add_babble(const py::array& signal, int sample_rate, const Material& material,
                     double snr_db, int talkers, std::optional<std::int64_t> seed, double lead_in,
                     double lead_out, int intelligibility, double fade_ms,
                     std::optional<double> level_db, std::optional<double> lufs, double spread,
                     bool return_noise, bool draw_inputs, const std::string& snr_method) {
    // Held here for the call, which reads it in place.
    const py::array values = values_of(signal, "signal");
    const MaterialInput target = memory_input(values, sample_rate, "signal", true);
    const OntoSettings s{.snr_db = snr_db,
                         .snr_method = snr_method,
                         .talkers = talkers,
                         .draw_inputs = draw_inputs,
                         .seed = seed,
                         .lead_in_seconds = lead_in,
                         .lead_out_seconds = lead_out,
                         .intelligibility = intelligibility,
                         .fade_ms = fade_ms,
                         .level_db = level_db,
                         .lufs = lufs,
                         .spread = spread,
                         .noise = return_noise};
    Mixture made;
    made = without_gil([&] { return material.add_babble(target, s); });
    warn(made.mixture.warnings);
    const std::int64_t frames = made.mixture.frames;
    auto noise = std::make_unique<Babble>();
    noise->values = std::move(made.noise);
    noise->frames = frames;
    const std::uint32_t used = made.mixture.seed;
    py::object mixture =
        array_of(std::make_unique<Babble>(std::move(made.mixture)), material.channels());
    if (!return_noise)
        return py::make_tuple(mixture, py::none(), used);
    return py::make_tuple(mixture, array_of(std::move(noise), material.channels()), used);
}

int run_main(const py::sequence& items) {
    if (py::isinstance<py::str>(items) || py::isinstance<py::bytes>(items))
        throw py::type_error("main takes a sequence of arguments, not one string");
    std::vector<std::string> args;
    for (const py::handle item : items)
        args.push_back(system_text(item));
    return without_gil([&] { return command_line(args); });
}

} // namespace

PYBIND11_MODULE(_gorblet, m) {
    m.doc() = "The compiled part of gorblet; use the package gorblet.";
    m.attr("__version__") = GORBLET_VERSION;
    py::register_exception<RunError>(m, "Error", PyExc_RuntimeError);
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p)
                std::rethrow_exception(p);
        } catch (const UsageError& e) {
            set_error(PyExc_ValueError, e.what());
        } catch (const FileError& e) {
            set_error(PyExc_OSError, e.what());
        }
    });

    // The package's Material derives from this one, adding what is
    // Python's own; its calls are these.
    py::class_<Material>(m, "Material")
        .def(py::init(&make_material), py::arg("inputs"), py::arg("rate"), py::arg("channels"),
             py::arg("threshold"), py::arg("voices") = 0, py::arg("voice_range") = 0.0)
        // The package's Material.babble takes the settings by name and
        // passes them on in this order.
        .def("_babble", &babble, py::arg("seconds"), py::arg("talkers"), py::arg("seed"),
             py::arg("intelligibility"), py::arg("fade_ms"), py::arg("level_db"), py::arg("lufs"),
             py::arg("spread"), py::arg("loop"), py::arg("loop_fade_ms"), py::arg("voices"),
             py::arg("threads"), py::arg("draw_inputs"))
        .def_property_readonly("rate", &Material::rate_hz,
                               "The sample rate in Hz of the material and its babble.")
        .def_property_readonly("channels", &Material::channels, "The channels of its babble.")
        .def_property_readonly(
            "names",
            [](const Material& material) {
                py::list names;
                for (const std::string& name : material.names())
                    names.append(python_text(name));
                return names;
            },
            "The inputs as messages name them: paths, and ``inputs[i]``.")
        .def_property_readonly("_frames", &Material::frames)
        .def_property_readonly("_kept_frames", &Material::kept_frames)
        .def_property_readonly("_warnings", &Material::warnings);
    py::class_<Record>(m, "_Record")
        .def_readonly("seed", &Record::seed)
        .def_readonly("rate", &Record::rate);
    m.def("_babble_of", &babble_of, py::arg("array"), py::arg("seed"), py::arg("rate"));
    m.def("add_babble", &add_babble, py::arg("signal"), py::arg("sample_rate"), py::arg("material"),
          py::arg("snr_db"), py::arg("talkers"), py::arg("seed"), py::arg("lead_in"),
          py::arg("lead_out"), py::arg("intelligibility"), py::arg("fade_ms"), py::arg("level_db"),
          py::arg("lufs"), py::arg("spread"), py::arg("return_noise"),
          py::arg("draw_inputs") = false, py::arg("snr_method") = "sound");
    m.def("main", &run_main, py::arg("args"));
    m.attr("_max_talkers") = max_talkers;
    m.def(
        "_refusal",
        [](const std::string& column, double value) { return refusal(column, number_text(value)); },
        py::arg("column"), py::arg("value"));
}

} // namespace gorblet::python

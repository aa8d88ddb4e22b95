/*
 * Supplies the fixed texts of the licences screen as two read-only lists. One holds prose sections
 * that explain what a component does in the application and under which terms it is used; the
 * other pairs package names with short licence names. Both are built on the first call and then
 * handed out by reference, so callers share one copy. The lists are kept separately by hand:
 * nothing derives one from the other, and a change of dependency has to be made in both where it
 * applies.
 */
#include "features/settings/licence_credits.h"

// The reference stays valid until the program ends, so callers may iterate it without copying. One
// section may cover several packages, and a package may appear in more than one section: ggml is
// credited with both whisper.cpp and llama.cpp here but has a single row in packageLicences().
const std::vector<LicenceCredit> &licenceCredits() {
    // A function-local static is initialised once, on first use, even when several threads call at
    // the same time. Neighbouring string literals are joined without a separator, so each broken
    // line of a body must keep its trailing space, or two words run together on screen. The names
    // with accented letters need this source to stay in UTF-8, because QString reads a plain char
    // literal as UTF-8. The texts are plain English literals and do not pass through the
    // translations.
    static const std::vector<LicenceCredit> credits = {
        {"Whisper, whisper.cpp, and ggml",
         "Rozi transcribes on this device with OpenAI's Whisper speech models run by whisper.cpp and the ggml "
         "tensor library, by OpenAI and the ggml authors (Georgi Gerganov and contributors). MIT License; projects "
         "and licence texts at github.com/openai/whisper and github.com/ggml-org/whisper.cpp."},
        {"llama.cpp and ggml",
         "Optional Local AI runs language models on this device with llama.cpp and ggml, by the ggml authors. MIT "
         "License; project and licence text at github.com/ggml-org/llama.cpp."},
        {"Sherpa ONNX speaker models",
         "Offline speaker attribution uses sherpa-onnx by the k2-fsa project (Apache License, Version 2.0) with the "
         "pyannote segmentation model (MIT License) and the 3D-Speaker CAM++ speaker embeddings (Apache License, "
         "Version 2.0) in ONNX form. Projects at github.com/k2-fsa/sherpa-onnx, github.com/pyannote and "
         "github.com/modelscope/3D-Speaker."},
        {"Silero VAD, sherpa-onnx and ONNX Runtime",
         "On-device transcription finds speech with the Silero voice activity detector (MIT License, the Silero "
         "team) run by sherpa-onnx of the k2-fsa project (Apache License, Version 2.0) on Microsoft's ONNX Runtime "
         "(MIT License). Projects at github.com/snakers4/silero-vad, github.com/k2-fsa/sherpa-onnx and "
         "github.com/microsoft/onnxruntime."},
        {"WebRTC Audio Processing and Abseil",
         "The capture plug-in cancels echo with the WebRTC audio processing module (BSD 3-Clause License, the "
         "WebRTC project authors), which uses Google's Abseil libraries (Apache License, Version 2.0)."},
        {"FFmpeg",
         "Rozi converts, cuts and compresses recordings and imported media with FFmpeg, by the FFmpeg developers, "
         "as the system build of this platform. GNU Lesser General Public License version 3, with the GNU General "
         "Public License version 3 text; sources and licence at ffmpeg.org."},
        {"SQLite",
         "Sessions, topics and attachments are stored locally with SQLite (public domain, sqlite.org), reached "
         "through SQLiteCpp by Sébastien Rombauts (MIT License)."},
        {"Qt",
         "The application window, controls, networking and D-Bus notifications are built with the Qt framework by "
         "The Qt Company and contributors, under the GNU Lesser General Public License version 3; sources and "
         "licence at qt.io. QCoro (MIT License) and QtKeychain (BSD 3-Clause License) extend it."},
        {"ICU",
         "Plural rules and locale-aware date formats come from International Components for Unicode, under the "
         "Unicode License (unicode.org/copyright.html)."},
        {"MuPDF and Tesseract",
         "Attached PDF files are read with MuPDF by Artifex Software (GNU Affero General Public License version 3) "
         "and text in images is recognised with Tesseract OCR (Apache License, Version 2.0)."},
        {"eSpeak NG",
         "Read-aloud can speak with the eSpeak NG speech synthesiser by its contributors, under the GNU General "
         "Public License version 3; project at github.com/espeak-ng/espeak-ng."},
        {"nlohmann JSON and zlib",
         "JSON is read and written with JSON for Modern C++ by Niels Lohmann (MIT License); document packages are "
         "unpacked with zlib by Jean-loup Gailly and Mark Adler (zlib License)."},
        {"Native Platform Dependencies",
         "PulseAudio (GNU Lesser General Public License version 2.1) captures system audio and the microphone; "
         "further system libraries are reached through the platform and ship with their own notices, listed in "
         "the package licence list where they are linked."},
        {"Bundled Fonts",
         "Rozi carries the Onest typeface (The Onest Project Authors, github.com/simpals/onest), the Playfair "
         "Display typeface by Claus Eggers Sørensen (The Playfair Display Project Authors, "
         "github.com/clauseggers/Playfair-Display) and the Hanken Grotesk typeface by Hanken Design Co. (The "
         "Hanken Grotesk Project Authors, github.com/marcologous/hanken-grotesk), each under the SIL Open Font "
         "License 1.1, and the Lucide icons by Lucide Contributors, under the ISC License (lucide.dev)."},
        {"Language Flags",
         "The flags beside the languages come from flag-icons by Panayiotis Lipiridis, under the MIT License "
         "(github.com/lipis/flag-icons)."},
        {"Sign-in Marks",
         "The Google and Apple marks beside the sign-in method come from Simple Icons (simpleicons.org), under the "
         "CC0 1.0 Universal licence; the marks remain trademarks of their owners."},
        {"Optional Local LLM Models",
         "Local AI model files are downloaded from a public model hub only when you ask for them; each is governed "
         "by the licence on its model card. The current families are Qwen (Alibaba Cloud) and Gemma (Google)."},
    };
    // The order of the entries above is the order in which LicenceCreditsModel::sections() passes
    // them to the screen.
    return credits;
}

// Works like licenceCredits(), with a list built once and shared by reference. It names packages,
// so material that is credited above but is not a package, such as the optional downloaded
// language models, has no row here.
const std::vector<PackageLicence> &packageLicences() {
    static const std::vector<PackageLicence> packages = {
        {"Abseil", "Apache License 2.0"},
        {"eSpeak NG", "GPL-3.0-or-later"},
        {"FFmpeg", "LGPL-3.0-or-later"},
        {"flag-icons", "MIT"},
        {"ggml", "MIT"},
        {"Hanken Grotesk", "OFL-1.1"},
        {"ICU", "Unicode-3.0"},
        {"llama.cpp", "MIT"},
        {"Lucide", "ISC"},
        {"MuPDF", "AGPL-3.0-or-later"},
        {"nlohmann/json", "MIT"},
        {"Onest", "OFL-1.1"},
        {"Playfair Display", "OFL-1.1"},
        {"PulseAudio", "LGPL-2.1-or-later"},
        {"QCoro", "MIT"},
        {"Qt 6", "LGPL-3.0-only"},
        {"QtKeychain", "BSD-3-Clause"},
        {"sherpa-onnx", "Apache License 2.0"},
        {"Simple Icons", "CC0-1.0"},
        {"SQLite", "Public domain"},
        {"SQLiteCpp", "MIT"},
        {"Tesseract OCR", "Apache License 2.0"},
        {"webrtc-audio-processing", "BSD-3-Clause"},
        {"whisper.cpp", "MIT"},
        {"zlib", "Zlib"},
    };
    return packages;
}

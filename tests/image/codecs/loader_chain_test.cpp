// The image loader chain: plug-in selection by loader string, the inbuilt
// fallback, target sizes, alpha modes and transparency, and handle counts.
#include <cstring>
#include <string>
#include <variant>

#include "gfx/bitmap.h"
#include "image/codecs/codec_fixtures.h"
#include "scene/codecs/image_save.h"
#include "scene/codecs/loader_plugins.h"
#include "scene/codecs/picture_info.h"

namespace tb::test {
namespace {

using namespace tb::image;

// Everything one chain load hands back. It owns the handle, the alpha channel and the palette, and
// it cannot be copied, since two copies would release them twice.
struct ChainResult {
    uint32_t error = 0;
    ImageHandle* handle = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    uint32_t* palette = nullptr;
    int64_t key = 0;
    int32_t width = 0, height = 0, rowLength = 0, hasAlpha = 0, scalable = 0;
    uintptr_t loader = 99;

    // Needed because the deleted copy constructor keeps the compiler from supplying a default one.
    ChainResult() = default;
    ChainResult(const ChainResult&) = delete;
    ~ChainResult() {
        // After a failed load the handle is null here, and a test that releases the handle itself
        // must set it to null first.
        ReleaseImageHandle(handle);
        gfx::FreeAlphaChannel(alpha);
        std::free(palette);
    }
};

// The defaults ask for a plain load: no loader string, no alpha, no target size. The loader string
// has to stay the first member, because a test fills it by position.
struct ChainRequest {
    const char* loaders = nullptr;
    uint32_t alphaMode = 0;
    int32_t transparency = 0;
    int32_t targetWidth = 0, targetHeight = 0;
    int32_t smooth = 0;
};

// Fills a result supplied by the caller, as a ChainResult can be neither copied nor moved. It
// should be a fresh one: a second load into it would overwrite the pointers without releasing what
// they held.
void Load(ChainResult* r, const std::string& file, const ChainRequest& q) {
    r->error = LoadImageWithLoaders({.fileName = file.c_str(), .loaders = q.loaders, .alphaMode = q.alphaMode,
            .transparencyRequired = q.transparency, .targetWidth = q.targetWidth, .targetHeight = q.targetHeight,
            .smooth = q.smooth, .out = &r->handle, .alphaOut = &r->alpha, .paletteOut = &r->palette, .keyOut = &r->key,
            .width = &r->width, .height = &r->height, .rowLength = &r->rowLength, .hasAlpha = &r->hasAlpha,
            .scalable = &r->scalable, .loaderWord = &r->loader});
}

// A loader plug-in living in the test: it claims files whose name ends in
// ".fake" and serves a 4 x 3 picture (or, scalable, renders at any size).
struct FakeLoader {
    // These are static because the plug-in's functions are static and get no pointer to the test.
    // SetUp resets the counters and the flag, so that tests don't affect each other.
    static inline int loads = 0, frees = 0, transforms = 0;
    static inline double lastMatrix[4] = {};
    static inline bool scalable = false;

    // The object behind the plug-in's void pointer: LoadImage creates it, GetImage and
    // TransformImage work on it, FreeImage deletes it.
    struct Object {
        int32_t width = 4, height = 3;
        std::vector<uint32_t> pixels;
    };

    static bool Claims(const char* file) {
        const size_t n = std::strlen(file);
        // The length test comes first, so the comparison never starts before the string. A bare
        // ".fake", with n = 5, is not claimed.
        return n > 5 && std::strcmp(file + n - 5, ".fake") == 0;
    }
    // Answers from the name alone without opening the file. It sets no alpha field, so a probe
    // reports alpha 0 although LoadImage announces alpha.
    static int32_t IsImage(const char* file, ImageInfo* info) {
        if (!Claims(file)) return 0;
        info->width = 4;
        info->height = 3;
        info->kind = scalable ? 1 : 0;
        // This flag is what the probing tests see as transparency 1.
        info->flags = kInfoHasTransparentColour;
        return 1;
    }
    static void* LoadImage(const char* file, ImageInfo* info) {
        if (!Claims(file)) return nullptr;
        // Counted after the claim, so for a ".fake" file a count of 0 means that the chain never
        // asked this plug-in to load.
        ++loads;
        auto* o = new Object;
        // 4 x 3 = 12 pixels of one colour, different from the one TransformImage uses.
        o->pixels.assign(12, 0xFF112233u);
        info->width = 4;
        info->height = 3;
        info->rowLength = 4;
        info->hasAlpha = 1;
        info->kind = scalable ? 1 : 0;
        return o;
    }
    // Reports the object's current size, which is the rendered one after TransformImage. The
    // pixels stay the object's property and are valid until it is transformed again or freed.
    static uint32_t* GetImage(void* object, ImageInfo* info) {
        auto* o = static_cast<Object*>(object);
        info->width = uint32_t(o->width);
        info->height = uint32_t(o->height);
        info->rowLength = uint32_t(o->width);
        info->hasAlpha = 1;
        return o->pixels.data();
    }
    static void FreeImage(void* object) {
        ++frees;
        delete static_cast<Object*>(object);
    }
    static int32_t TransformImage(void* object, const double* m, int32_t w, int32_t h) {
        ++transforms;
        // Copies four doubles, the size of the array, because the matrix belongs to the caller.
        std::memcpy(lastMatrix, m, sizeof lastMatrix);
        auto* o = static_cast<Object*>(object);
        o->width = w;
        o->height = h;
        // The new colour lets a test tell a real rendering from a scaled copy of the 4 x 3
        // picture.
        o->pixels.assign(size_t(w) * h, 0xFF445566u);
        return 1;
    }
};

class LoaderChain : public ::testing::Test {
protected:
    // Prepares the plug-in without registering it. Tests that want it add it to the list
    // themselves; in the others the inbuilt loader works alone.
    void SetUp() override {
        FakeLoader::loads = FakeLoader::frees = FakeLoader::transforms = 0;
        FakeLoader::scalable = false;
        plugin.moduleName = "pngplus";
        // The address of this word is what the chain reports as the loader word for pictures the
        // plug-in loads.
        plugin.record = &recordWord;
        plugin.IsImage = FakeLoader::IsImage;
        plugin.LoadImage = FakeLoader::LoadImage;
        plugin.GetImage = FakeLoader::GetImage;
        plugin.FreeImage = FakeLoader::FreeImage;
        plugin.TransformImage = FakeLoader::TransformImage;
        const auto pic = TestPicture(301, 10, false);
        ASSERT_EQ(WritePNGImage(dir.file("rgb.png").c_str(), pic.data(), 301, 10, 0), 0u);
        ASSERT_EQ(WritePNGImage(dir.file("rgba.png").c_str(), TestPicture(30, 20, true).data(), 30, 20, 1), 0u);
    }
    // The list is shared by all tests and holds a pointer to this fixture's plug-in, so it must be
    // emptied before the fixture is destroyed.
    void TearDown() override { ImageLoaderPlugins().clear(); }

    TempDir dir;
    ImageLoaderPlugin plugin;
    int recordWord = 0;
};

TEST_F(LoaderChain, InbuiltFallbackAndTargetSizes) {
    struct Case {
        // A target of 0 keeps the natural size and a negative one is a percentage: -50 of 301 is
        // 150.5, cut to 150. Each side counts for itself, so {-50, 0} leaves the height at 10.
        int32_t tw, th;
        int32_t width, height;
    } cases[] = {{0, 0, 301, 10}, {-50, -100, 150, 10}, {-50, 0, 150, 10}, {100, 20, 100, 20}, {301, 10, 301, 10}};
    for (const Case& c : cases) {
        ChainRequest q;
        q.targetWidth = c.tw;
        q.targetHeight = c.th;
        ChainResult r;
        Load(&r, dir.file("rgb.png"), q);
        ASSERT_EQ(r.error, 0u);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        EXPECT_EQ(r.rowLength, c.width);
        EXPECT_EQ(r.loader, kLoaderInbuilt);
        EXPECT_EQ(r.scalable, 0);
        EXPECT_EQ(r.key, -1);
        EXPECT_EQ(IsImageHandleOwner(r.handle), 0);
        const bool scaled = c.width != 301 || c.height != 10;
        // A second buffer exists just when the size changes. Asking for the natural 301 x 10
        // creates none, and the original pixels stay available beside a scaled copy.
        EXPECT_EQ(r.handle->scaledPixels != nullptr, scaled);
        EXPECT_EQ(GetImageHandleBitmap(r.handle), scaled ? r.handle->scaledPixels : r.handle->pixels);
        // Nearest-neighbour scaling keeps the left column's colour.
        EXPECT_EQ(GetImageHandleBitmap(r.handle)[0], r.handle->pixels[0]);
    }
}

TEST_F(LoaderChain, AlphaModesAndTransparency) {
    // Mode 0 makes no alpha channel, mode 1 insists on one and fails without it, mode 2 takes one
    // if the file has it. Required transparency means a transparent colour: the alpha of rgba.png
    // does not satisfy it in mode 0.
    struct Case {
        const char* file;
        uint32_t alphaMode;
        int32_t transparency;
        uint32_t error;
        bool alphaChannel;
    } cases[] = {
        {"rgba.png", 0, 0, 0, false},
        {"rgba.png", 1, 0, 0, true},
        {"rgba.png", 2, 0, 0, true},
        {"rgba.png", 2, 1, 0, true},
        {"rgba.png", 0, 1, ERR_NOTRANSPARENCY, false},
        {"rgb.png", 0, 0, 0, false},
        {"rgb.png", 1, 0, ERR_NOALPHA, false},
        {"rgb.png", 2, 0, 0, false},
        {"rgb.png", 2, 1, 0, false},  // mode 2 skips the transparency test
        {"rgb.png", 0, 1, ERR_NOTRANSPARENCY, false},
    };
    for (const Case& c : cases) {
        ChainRequest q;
        q.alphaMode = c.alphaMode;
        q.transparency = c.transparency;
        ChainResult r;
        Load(&r, dir.file(c.file), q);
        EXPECT_EQ(r.error, c.error) << c.file << " mode " << c.alphaMode << " t " << c.transparency;
        EXPECT_EQ(r.alpha != nullptr, c.alphaChannel) << c.file << " mode " << c.alphaMode;
        // A refused picture leaves no handle behind, and the error argument names the file.
        if (c.error) {
            EXPECT_EQ(r.handle, nullptr);
            EXPECT_EQ(std::string(kernel::GetErrorArg()), dir.file(c.file));
        }
    }
}

// A GIF with a transparent colour, loaded with transparency required, has
// alpha: the chain makes the alpha channel and drops the key.
TEST_F(LoaderChain, TransparentGIFGetsAnAlphaChannel) {
    std::vector<uint32_t> pic(8 * 6, 0x00FF0000u);
    // Index 9 is column 1 of row 1 in a picture 8 pixels wide. It is the single blue pixel, and
    // blue is the key given to the saver.
    pic[9] = 0x000000FFu;
    const std::string gif = dir.file("t.gif");
    ASSERT_EQ(SaveImageFile(IMGFMT_GIF, pic.data(), 8, 6, gif.c_str(), 0x0000FF, 0, 90, 256, 0), 0u);
    ChainRequest q;
    q.transparency = 1;
    ChainResult r;
    Load(&r, gif, q);
    ASSERT_EQ(r.error, 0u);
    // Transparency now lives in the top byte: 0 for the blue pixel, 0xFF for the red ones.
    EXPECT_EQ(r.key, -1);
    EXPECT_EQ(r.hasAlpha, 1);
    ASSERT_NE(r.alpha, nullptr);
    const uint32_t* px = GetImageHandleBitmap(r.handle);
    EXPECT_EQ(px[9] >> 24, 0u);
    EXPECT_EQ(px[0], 0xFFFF0000u);
    // Without the requirement the picture loads opaque, with no key.
    ChainResult plain;
    Load(&plain, gif, {});
    ASSERT_EQ(plain.error, 0u);
    EXPECT_EQ(plain.key, -1);
    EXPECT_EQ(plain.hasAlpha, 0);
    EXPECT_EQ(plain.alpha, nullptr);
}

TEST_F(LoaderChain, ErrorsOfTheInbuiltLoaderPassThrough) {
    ChainResult missing;
    // A file that isn't there gives a read error, distinct from the error for a file that no
    // loader accepts.
    Load(&missing, dir.file("missing.png"), {});
    EXPECT_EQ(missing.error, ERR_READFILE);
    ChainRequest nativeOnly;
    // The same PNG loads when there is no loader string. Naming just "native" keeps the inbuilt
    // loader from taking it.
    nativeOnly.loaders = "native";
    ChainResult native;
    Load(&native, dir.file("rgb.png"), nativeOnly);
    EXPECT_EQ(native.error, ERR_LOADPICTURE2);
}

TEST_F(LoaderChain, PluginSelectionByLoaderString) {
    ImageLoaderPlugins().push_back(&plugin);
    const std::string fake = dir.file("pic.fake");
    WriteFile(fake, "x");
    // A shortened name such as "png" selects "pngplus", a longer one such as "pngplusx" does not.
    // "plug" is no part of the name, yet it admits plug-ins in general. With explicitOnly set,
    // neither a null string nor "plugin" is enough and the plug-in's own name is needed. A
    // disabled plug-in, or one of kind 2, is passed over even when the string would admit it.
    struct Case {
        const char* loaders;
        uint32_t disabled, explicitOnly, kind;
        bool byPlugin;
    } cases[] = {
        {nullptr, 0, 0, 0, true},         {"png", 0, 0, 0, true},      {"plug", 0, 0, 0, true},
        {"inbuilt", 0, 0, 0, false},      {"png|inbuilt", 0, 0, 0, true}, {"pngplusx", 0, 0, 0, false},
        {nullptr, 1, 0, 0, false},        {nullptr, 0, 1, 0, false},   {"pngplus", 0, 1, 0, true},
        {"plugin", 0, 1, 0, false},       {nullptr, 0, 0, 2, false},
    };
    for (const Case& c : cases) {
        // The list holds a pointer to this record, so changing the fields here takes effect
        // without registering it again.
        plugin.disabled = c.disabled;
        plugin.explicitlyRequested = c.explicitOnly;
        plugin.interfaceKind = c.kind;
        // Reset for each case, since the checks below expect exact counts. The previous case's
        // result has already been destroyed at this point.
        FakeLoader::loads = FakeLoader::frees = 0;
        ChainResult r;
        Load(&r, fake, ChainRequest{c.loaders});
        const std::string what = std::string(c.loaders ? c.loaders : "null") + " disabled " +
                                 std::to_string(c.disabled) + " explicit " + std::to_string(c.explicitOnly);
        if (c.byPlugin) {
            ASSERT_EQ(r.error, 0u) << what;
            EXPECT_EQ(r.loader, reinterpret_cast<uintptr_t>(&recordWord)) << what;
            EXPECT_STREQ(GetLoaderName(r.loader), "pngplus");
            EXPECT_EQ(r.width, 4);
            EXPECT_EQ(r.rowLength, 4);
            EXPECT_EQ(r.hasAlpha, 1);
            EXPECT_EQ(r.palette, nullptr);
            EXPECT_EQ(GetImageHandleBitmap(r.handle)[0], 0xFF112233u);
            // Released by hand so that the free can be counted inside the loop. The handle is then
            // set to null to keep the destructor from releasing it again.
            ReleaseImageHandle(r.handle);
            r.handle = nullptr;
            EXPECT_EQ(FakeLoader::frees, 1) << what;
        } else {
            // The inbuilt loader knows no ".fake" file.
            EXPECT_EQ(r.error, ERR_LOADPICTURE2) << what;
            EXPECT_EQ(FakeLoader::loads, 0) << what;
        }
    }
    // A file the plug-in does not claim goes on to the inbuilt loader.
    ChainResult png;
    Load(&png, dir.file("rgb.png"), {});
    EXPECT_EQ(png.error, 0u);
    EXPECT_EQ(png.loader, kLoaderInbuilt);
}

TEST_F(LoaderChain, ScalableImagesAreRenderedAtTheTargetSize) {
    FakeLoader::scalable = true;
    ImageLoaderPlugins().push_back(&plugin);
    const std::string fake = dir.file("vec.fake");
    WriteFile(fake, "x");
    ChainRequest q;
    q.targetWidth = 8;
    // -200 percent of the natural height 3 gives 6, and the width 8 is twice the natural 4, so
    // both scale factors in the matrix are 2.0.
    q.targetHeight = -200;
    ChainResult r;
    Load(&r, fake, q);
    ASSERT_EQ(r.error, 0u);
    EXPECT_EQ(r.scalable, 1);
    // One call renders straight to the final size.
    EXPECT_EQ(FakeLoader::transforms, 1);
    EXPECT_DOUBLE_EQ(FakeLoader::lastMatrix[0], 2.0);
    EXPECT_DOUBLE_EQ(FakeLoader::lastMatrix[3], 2.0);
    EXPECT_EQ(r.width, 8);
    EXPECT_EQ(r.height, 6);
    EXPECT_EQ(r.rowLength, 8);
    int32_t w, h;
    // The handle keeps reporting the natural size, while the load result carries the rendered 8 x
    // 6.
    GetImageHandleSize(r.handle, &w, &h);
    EXPECT_EQ(w, 4);  // the natural size
    EXPECT_EQ(h, 3);
    // This is the colour TransformImage writes. Scaling the loaded pixels would have given
    // 0xFF112233.
    EXPECT_EQ(GetImageHandleBitmap(r.handle)[0], 0xFF445566u);
}

TEST_F(LoaderChain, Probing) {
    // The flags start at -1, which is no valid answer, so a 0 checked below must have been written
    // by the probe.
    int32_t scalable = -1, w = 0, h = 0, a = -1, t = -1;
    EXPECT_EQ(ProbeImageLoaders(dir.file("rgba.png").c_str(), nullptr, nullptr, &scalable, &w, &h, &a, &t), 1);
    EXPECT_EQ(w, 30);
    EXPECT_EQ(h, 20);
    EXPECT_EQ(a, 1);
    // An alpha channel is not a transparent colour, so the two are reported separately.
    EXPECT_EQ(t, 0);
    EXPECT_EQ(scalable, 0);
    const std::string fake = dir.file("x.fake");
    WriteFile(fake, "x");
    // The same file is refused here and accepted after registration, so the difference comes from
    // the plug-in.
    EXPECT_EQ(ProbeImageLoaders(fake.c_str(), nullptr, nullptr, &scalable, &w, &h, &a, &t), 0);
    ImageLoaderPlugins().push_back(&plugin);
    FakeLoader::scalable = true;
    EXPECT_EQ(ProbeImageLoaders(fake.c_str(), nullptr, nullptr, &scalable, &w, &h, &a, &t), 1);
    EXPECT_EQ(scalable, 1);
    EXPECT_EQ(t, 1);
    // The loader string restricts probing as it does loading: the registered plug-in is not asked.
    EXPECT_EQ(ProbeImageLoaders(fake.c_str(), "inbuilt", nullptr, &scalable, &w, &h, &a, &t), 0);
}

// IsPicture's table: the probe's values in the command's order, all 0 for
// a file no loader takes.
TEST_F(LoaderChain, PictureInfoTables) {
    // Flattens the table into one string, so a single comparison covers keys, values and their
    // order. Each entry ends in a space, the last one too.
    auto describe = [](const std::string& file, const char* loaders, bool* isImage) {
        kernel::ValueTable info;
        *isImage = DescribePictureFile({file.c_str(), loaders, ""}, &info);
        std::string text;
        // The values are stored as doubles; the cast to int makes 30 print as "30" and not
        // "30.000000".
        for (const kernel::ValueTable::Entry& e : info.Entries())
            text += e.key + "=" + std::to_string(int(std::get<double>(e.value))) + " ";
        return text;
    };
    bool isImage = false;
    EXPECT_EQ(describe(dir.file("rgba.png"), "", &isImage), "width=30 height=20 alpha=1 vector=0 transparency=0 ");
    EXPECT_TRUE(isImage);
    const std::string fake = dir.file("x.fake");
    WriteFile(fake, "x");
    EXPECT_EQ(describe(fake, "", &isImage), "width=0 height=0 alpha=0 vector=0 transparency=0 ");
    EXPECT_FALSE(isImage);
    ImageLoaderPlugins().push_back(&plugin);
    FakeLoader::scalable = true;
    // An empty loader string admits plug-ins just as a null one does. Alpha is 0 because the table
    // comes from IsImage, not from a load.
    EXPECT_EQ(describe(fake, "", &isImage), "width=4 height=3 alpha=0 vector=1 transparency=1 ");
    EXPECT_TRUE(isImage);
    EXPECT_EQ(describe(fake, "inbuilt", &isImage), "width=0 height=0 alpha=0 vector=0 transparency=0 ");
    EXPECT_FALSE(isImage);
}

TEST(ImageHandles, ReferenceCounts) {
    // Static, so that the lambdas can reach it without a capture and still convert to plain
    // function pointers.
    static int frees = 0;
    // Starts from 0 again if the test is repeated within one process.
    frees = 0;
    ImageHandle* h = WrapImageHandle(&frees, nullptr, [](void*) { ++frees; }, nullptr, 0);
    ASSERT_TRUE(h);
    // Wrapping gives the first reference and these two make three, so the third release is the one
    // that frees.
    RetainImageHandle(h);
    RetainImageHandle(h);
    ReleaseImageHandle(h);
    ReleaseImageHandle(h);
    EXPECT_EQ(frees, 0);
    ReleaseImageHandle(h);
    EXPECT_EQ(frees, 1);
    // An outside loader that cannot be called is never called.
    h = WrapImageHandle(&frees, nullptr, [](void*) { ++frees; }, nullptr, 2);
    ReleaseImageHandle(h);
    EXPECT_EQ(frees, 1);

    // This handle has pixels of its own, unlike the ones loaded through the chain. 3 x 2 makes six
    // pixels, so index 5 is the last.
    ImageHandle* owned = NewImageHandle(3, 2);
    ASSERT_TRUE(owned);
    EXPECT_EQ(IsImageHandleOwner(owned), 1);
    owned->pixels[5] = 7;
    EXPECT_EQ(GetImageHandleBitmap(owned)[5], 7u);
    ReleaseImageHandle(owned);
    EXPECT_EQ(NewImageHandle(0, 5), nullptr);
    // 2^20 x 2^20 is 2^40 pixels. The low 32 bits of that product are 0, so the size has to be
    // checked in a wider type or before multiplying.
    EXPECT_EQ(NewImageHandle(1 << 20, 1 << 20), nullptr);
}

}  // namespace
}  // namespace tb::test

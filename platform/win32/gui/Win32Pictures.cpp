// Pictures: PNG bytes decoded and written by the system's imaging component (WIC), drawn with GDI;
// the program's icon and raw resources.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/Resources.h"
#include "platform/win32/gui/Win32GuiPrivate.h"

#include <wincodec.h>

namespace platform {

namespace win32gui {

namespace {

// A COM pointer released on every path out.
template <typename T>
class Com {
  public:
    Com() = default;
    ~Com() {
        // A pointer is still null when the call that should have filled it failed, so an early
        // return releases just what was really obtained.
        if (p_) p_->Release();
    }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    // Hands the raw slot to a creating call and does not release what is already there, so each
    // object should be filled only once.
    T** out() { return &p_; }
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    T* p_ = nullptr;
};

// The factory is made on first use and kept for the life of the process, so callers must not
// release it. A failure is not remembered: the pointer stays null and the next call tries again.
IWICImagingFactory* Factory() {
    static IWICImagingFactory* factory = nullptr;
    if (factory) return factory;
    // Pictures may be made before the application object: the component library is started here too.
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(&factory))))
        factory = nullptr;
    return factory;
}

// Returns a bitmap the caller must delete and puts the address of its pixels into `bits`. At 32
// bits a pixel the rows need no padding, so a 3 by 2 picture is exactly 24 bytes and can be filled
// by one copy.
HBITMAP MakeDib(int width, int height, void** bits) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height; // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    return ::CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, bits, nullptr, 0);
}

// Premultiplied BGRA pixels of a PNG, top-down rows.
bool DecodePixels(std::string_view png, std::vector<BYTE>& pixels, UINT& width, UINT& height) {
    IWICImagingFactory* f = Factory();
    // The stream takes its length as a DWORD, so the size is bounded before the cast below.
    if (!f || png.empty() || png.size() > 0x7FFFFFFF) return false;
    Com<IWICStream> stream;
    if (FAILED(f->CreateStream(stream.out()))) return false;
    // The stream reads the caller's bytes in place without copying them; they need to last only
    // for this call, since the stream and decoder end with it.
    if (FAILED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(png.data())),
                                            static_cast<DWORD>(png.size()))))
        return false;
    Com<IWICBitmapDecoder> decoder;
    if (FAILED(f->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.out())))
        return false;
    Com<IWICBitmapFrameDecode> frame;
    if (FAILED(decoder->GetFrame(0, frame.out()))) return false;
    Com<IWICFormatConverter> converter;
    if (FAILED(f->CreateFormatConverter(converter.out()))) return false;
    // Whatever the PNG's own format, the output is premultiplied, as the alpha blend in DrawBitmap
    // requires.
    if (FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr,
                                     0.0, WICBitmapPaletteTypeCustom)))
        return false;
    // The limit keeps the byte counts within 32 bits: 16384 * 16384 * 4 is 1,073,741,824, which
    // still fits a UINT and an int.
    if (FAILED(converter->GetSize(&width, &height)) || width == 0 || height == 0 || width > 16384 || height > 16384)
        return false;
    pixels.resize(std::size_t(width) * height * 4);
    // Decoding happens on demand, so damaged picture data may fail only here, after `pixels` has
    // been resized; its contents count only when the result is true.
    return SUCCEEDED(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(pixels.size()), pixels.data()));
}

} // namespace

Bitmap::~Bitmap() {
    if (handle) ::DeleteObject(handle);
}

BitmapPtr DecodePng(std::string_view png) {
    std::vector<BYTE> pixels;
    UINT w = 0, h = 0;
    if (!DecodePixels(png, pixels, w, h)) return nullptr;
    void* bits = nullptr;
    auto bmp = std::make_shared<Bitmap>();
    bmp->handle = MakeDib(static_cast<int>(w), static_cast<int>(h), &bits);
    if (!bmp->handle) return nullptr;
    // Both sides hold w * h * 4 bytes in top-down order, so no row-by-row copy is needed.
    std::memcpy(bits, pixels.data(), pixels.size());
    bmp->width = static_cast<int>(w);
    bmp->height = static_cast<int>(h);
    return bmp;
}

void DrawBitmap(HDC dc, const Bitmap& bmp, int x, int y, int w, int h, BYTE alpha) {
    if (w <= 0 || h <= 0) return;
    HDC src = ::CreateCompatibleDC(dc);
    HGDIOBJ old = ::SelectObject(src, bmp.handle);
    // The constant alpha multiplies the alpha of each pixel: 128 over a pixel of alpha 128 gives
    // about 64.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, alpha, AC_SRC_ALPHA};
    ::GdiAlphaBlend(dc, x, y, w, h, src, 0, 0, bmp.width, bmp.height, blend);
    ::SelectObject(src, old);
    ::DeleteDC(src);
}

bool SavePng(HBITMAP bmp, int width, int height, const std::wstring& path) {
    IWICImagingFactory* f = Factory();
    if (!f) return false;
    DIBSECTION ds{};
    // GetObject fills a whole DIBSECTION only for a DIB section; for an ordinary device bitmap it
    // returns a smaller size and the save is refused.
    if (::GetObjectW(bmp, sizeof ds, &ds) != sizeof ds || !ds.dsBm.bmBits) return false;
    Com<IWICBitmap> source;
    // The pixels are taken as straight alpha here, unlike the premultiplied ones DecodePng makes.
    // Width and height must be those of the section, because they set the stride and the number of
    // bytes read.
    if (FAILED(f->CreateBitmapFromMemory(static_cast<UINT>(width), static_cast<UINT>(height),
                                         GUID_WICPixelFormat32bppBGRA, static_cast<UINT>(width * 4),
                                         static_cast<UINT>(width * height * 4),
                                         static_cast<BYTE*>(ds.dsBm.bmBits), source.out())))
        return false;
    Com<IWICStream> stream;
    if (FAILED(f->CreateStream(stream.out())) || FAILED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE)))
        return false;
    Com<IWICBitmapEncoder> encoder;
    if (FAILED(f->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out())) ||
        FAILED(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache)))
        return false;
    Com<IWICBitmapFrameEncode> frame;
    if (FAILED(encoder->CreateNewFrame(frame.out(), nullptr)) || FAILED(frame->Initialize(nullptr))) return false;
    if (FAILED(frame->WriteSource(source.get(), nullptr))) return false;
    // The frame must be committed before the encoder, which then completes the file.
    return SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
}

HICON IconFromPng(std::string_view png, int size) {
    BitmapPtr pic = DecodePng(png);
    if (!pic) return nullptr;
    void* bits = nullptr;
    HBITMAP colour = MakeDib(size, size, &bits);
    if (!colour) return nullptr;
    HDC dc = ::CreateCompatibleDC(nullptr);
    HGDIOBJ old = ::SelectObject(dc, colour);
    // Over all-zero pixels the blend leaves the premultiplied source unchanged, so the transparent
    // parts of the picture stay transparent in the icon.
    std::memset(bits, 0, std::size_t(size) * size * 4);
    DrawBitmap(dc, *pic, 0, 0, size, size);
    ::GdiFlush();
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
    HBITMAP mask = ::CreateBitmap(size, size, 1, 1, nullptr);
    ICONINFO ii{};
    ii.fIcon = TRUE;
    ii.hbmColor = colour;
    ii.hbmMask = mask;
    // The icon gets its own copies of both bitmaps, so they are deleted whether or not this
    // succeeds. The caller owns the icon and destroys it.
    HICON icon = ::CreateIconIndirect(&ii);
    ::DeleteObject(colour);
    ::DeleteObject(mask);
    return icon;
}

HICON ProgramIcon(int size) {
    // Without LR_SHARED each call loads a separate icon, which the caller must destroy.
    return static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON, size, size, 0));
}

} // namespace win32gui

std::string_view ProgramResource(std::string_view name) {
    const std::wstring wide(name.begin(), name.end()); // resource names are ASCII
    HMODULE module = ::GetModuleHandleW(nullptr);
    HRSRC found = ::FindResourceW(module, wide.c_str(), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (!found) return {};
    HGLOBAL loaded = ::LoadResource(module, found);
    const void* data = loaded ? ::LockResource(loaded) : nullptr;
    if (!data) return {};
    // The view points straight into the loaded module: nothing is to be freed, and the data has no
    // terminating zero to rely on, so use its length.
    return {static_cast<const char*>(data), ::SizeofResource(module, found)};
}

} // namespace platform

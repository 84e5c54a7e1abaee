// JUCE's PNG and JPEG formats on Windows, through Windows' own Imaging
// Component (WIC), for builds whose JUCE has neither libpng nor libjpeg
// (patches/juce_graphics.patch leaves JUCE's loaders out). A decoded image is
// laid out as JUCE's loaders lay it out: RGB where the file has no alpha,
// otherwise premultiplied ARGB, rounded as JUCE rounds it; so an 8-bit PNG
// gives the same pixels here as on Linux.

#include <juce_graphics/juce_graphics.h>

#include <windows.h>
#include <wincodec.h>

#include <vector>

namespace juce
{
namespace WicImages
{
    // COM for the calling thread: JUCE's message thread already has it, as a
    // single-threaded apartment; any other thread gets one for the call.
    struct ScopedCom
    {
        // CoInitializeEx succeeds (S_FALSE) when the thread already has a single-threaded
        // apartment, and fails when it has a different one. The destructor balances each
        // successful call with one CoUninitialize, so the thread's earlier COM setup is left as it
        // was.
        ScopedCom()   : result (CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED)) {}
        ~ScopedCom()  { if (SUCCEEDED (result)) CoUninitialize(); }

        const HRESULT result;
    };

    // Owns one COM reference and releases it on destruction; copying is deleted so that each
    // reference is released once. operator& hands out the raw slot for out-parameters, and each
    // Ref here is filled only once, while still null.
    template <typename Interface>
    struct Ref
    {
        Ref() = default;
        Ref (const Ref&) = delete;
        Ref& operator= (const Ref&) = delete;
        ~Ref()  { if (p != nullptr) p->Release(); }

        Interface* operator->() const  { return p; }
        Interface** operator&()        { return &p; }
        Interface* get() const         { return p; }

        Interface* p = nullptr;
    };

    // CoCreateInstance needs COM on the calling thread, so callers create their ScopedCom before
    // calling this.
    static bool makeFactory (Ref<IWICImagingFactory>& factory)
    {
        return SUCCEEDED (CoCreateInstance (CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IWICImagingFactory, reinterpret_cast<void**> (&factory)));
    }

    // Whether the file's own pixel format carries transparency: an alpha
    // channel, or a palette with transparent entries.
    static bool hasAlpha (IWICImagingFactory* factory, IWICBitmapFrameDecode* frame)
    {
        WICPixelFormatGUID format {};

        if (FAILED (frame->GetPixelFormat (&format)))
            return false;

        Ref<IWICPalette> palette;

        // CopyPalette succeeds only for indexed formats. When it does, the palette alone decides,
        // and the pixel format's own transparency flag is not consulted.
        if (SUCCEEDED (factory->CreatePalette (&palette)) && SUCCEEDED (frame->CopyPalette (palette.get())))
        {
            BOOL paletteHasAlpha = FALSE;
            return SUCCEEDED (palette->HasAlpha (&paletteHasAlpha)) && paletteHasAlpha;
        }

        Ref<IWICComponentInfo> info;
        Ref<IWICPixelFormatInfo2> formatInfo;
        BOOL supportsTransparency = FALSE;

        // For non-indexed formats, the pixel format's component info reports whether it can carry
        // alpha, e.g. true for 32bppBGRA and false for 24bppBGR. Any failed step counts as no
        // alpha.
        return SUCCEEDED (factory->CreateComponentInfo (format, &info))
            && SUCCEEDED (info->QueryInterface (IID_IWICPixelFormatInfo2, reinterpret_cast<void**> (&formatInfo)))
            && SUCCEEDED (formatInfo->SupportsTransparency (&supportsTransparency))
            && supportsTransparency;
    }

    // Declaration order matters: data outlives the WIC stream that reads from it, and com outlives
    // every Ref, so all interfaces are released before CoUninitialize.
    static Image decode (InputStream& in)
    {
        MemoryBlock data;
        in.readIntoMemoryBlock (data);

        ScopedCom com;
        Ref<IWICImagingFactory> factory;
        Ref<IWICStream> stream;
        Ref<IWICBitmapDecoder> decoder;
        Ref<IWICBitmapFrameDecode> frame;
        Ref<IWICFormatConverter> converter;
        UINT width = 0, height = 0;

        // Only the first frame is decoded. Any failure yields an invalid Image. The converter
        // always produces straight (not premultiplied) BGRA, with A at 255 where the file has no
        // alpha.
        if (data.isEmpty()
             || ! makeFactory (factory)
             || FAILED (factory->CreateStream (&stream))
             || FAILED (stream->InitializeFromMemory (static_cast<BYTE*> (data.getData()), (DWORD) data.getSize()))
             || FAILED (factory->CreateDecoderFromStream (stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, &decoder))
             || FAILED (decoder->GetFrame (0, &frame))
             || FAILED (frame->GetSize (&width, &height))
             || FAILED (factory->CreateFormatConverter (&converter))
             || FAILED (converter->Initialize (frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                               nullptr, 0.0, WICBitmapPaletteTypeCustom)))
            return {};

        // Rows are packed with no padding: a 100-pixel-wide image gives a 400-byte stride, and
        // 40,000 bytes in all for 100 rows.
        const auto stride = (UINT) width * 4;
        std::vector<uint8> pixels ((size_t) stride * height);

        if (FAILED (converter->CopyPixels (nullptr, stride, (UINT) pixels.size(), pixels.data())))
            return {};

        const auto withAlpha = hasAlpha (factory.get(), frame.get());
        // Only the ARGB image is cleared on creation. The RGB one has every pixel overwritten
        // below, so it skips the clear.
        Image image (withAlpha ? Image::ARGB : Image::RGB, (int) width, (int) height, withAlpha);
        image.getProperties()->set ("originalImageHadAlpha", image.hasAlphaChannel());

        const Image::BitmapData dest (image, Image::BitmapData::writeOnly);

        for (UINT y = 0; y < height; ++y)
        {
            const auto* src = pixels.data() + (size_t) y * stride;   // B, G, R, A
            auto* line = dest.getLinePointer ((int) y);

            for (UINT x = 0; x < width; ++x, src += 4, line += dest.pixelStride)
            {
                // Straight BGRA is loaded first and then premultiplied in place, so the colour
                // channels come out scaled by alpha with JUCE's own rounding.
                if (image.hasAlphaChannel())
                {
                    auto* pixel = reinterpret_cast<PixelARGB*> (line);
                    pixel->setARGB (src[3], src[2], src[1], src[0]);
                    pixel->premultiply();
                }
                else
                {
                    // PixelRGB has no alpha, so the first argument is ignored and the converter's
                    // A byte is dropped.
                    reinterpret_cast<PixelRGB*> (line)->setARGB (0, src[2], src[1], src[0]);
                }
            }
        }

        return image;
    }

    // Writes 8-bit BGR, or straight (not premultiplied) BGRA where the image
    // has alpha, as JUCE's own writers do.
    static bool encode (const Image& image, OutputStream& out, const GUID& container, float jpegQuality)
    {
        if (! image.isValid())
            return false;

        // Alpha survives only into PNG. An ARGB image written as JPEG is flattened to 3 bytes per
        // pixel.
        const auto withAlpha = image.hasAlphaChannel() && container == GUID_ContainerFormatPng;
        const auto width = image.getWidth();
        const auto height = image.getHeight();
        const auto bytesPerPixel = withAlpha ? 4 : 3;
        // There is no row padding: a 5-pixel-wide RGB image has a 15-byte stride, and WritePixels
        // is told that exact stride.
        const auto stride = (UINT) (width * bytesPerPixel);
        std::vector<uint8> pixels ((size_t) stride * (size_t) height);

        const Image::BitmapData source (image, Image::BitmapData::readOnly);

        for (int y = 0; y < height; ++y)
        {
            auto* dest = pixels.data() + (size_t) y * stride;

            for (int x = 0; x < width; ++x, dest += bytesPerPixel)
            {
                // getPixelColour undoes premultiplication, so PNG output stores straight alpha,
                // which is what the 32bppBGRA format declared below expects.
                auto pixel = source.getPixelColour (x, y);   // unpremultiplied
                dest[0] = pixel.getBlue();
                dest[1] = pixel.getGreen();
                dest[2] = pixel.getRed();

                if (withAlpha)
                    dest[3] = pixel.getAlpha();
            }
        }

        ScopedCom com;
        Ref<IWICImagingFactory> factory;
        // CreateStreamOnHGlobal with a null handle allocates growable global memory, and TRUE
        // frees it when the stream is released.
        Ref<IStream> memory;
        Ref<IWICBitmapEncoder> encoder;
        Ref<IWICBitmapFrameEncode> frame;
        Ref<IPropertyBag2> options;
        auto format = withAlpha ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat24bppBGR;

        if (! makeFactory (factory)
             || FAILED (CreateStreamOnHGlobal (nullptr, TRUE, &memory))
             || FAILED (factory->CreateEncoder (container, nullptr, &encoder))
             || FAILED (encoder->Initialize (memory.get(), WICBitmapEncoderNoCache))
             || FAILED (encoder->CreateNewFrame (&frame, &options)))
            return false;

        // A negative quality leaves the encoder's default. Otherwise the value is clamped to 0–1
        // and passed as the ImageQuality option. The option is only written when the encoder
        // supplied a property bag, and a failed Write is not checked.
        if (jpegQuality >= 0.0f && options.get() != nullptr)
        {
            PROPBAG2 option {};
            option.pstrName = const_cast<LPOLESTR> (L"ImageQuality");
            VARIANT value;
            VariantInit (&value);
            value.vt = VT_R4;
            value.fltVal = jlimit (0.0f, 1.0f, jpegQuality);
            options->Write (1, &option, &value);
        }

        // SetPixelFormat may replace the requested format with the nearest one the encoder
        // supports. The comparison rejects that case rather than writing bytes laid out for
        // another format.
        if (FAILED (frame->Initialize (options.get()))
             || FAILED (frame->SetSize ((UINT) width, (UINT) height))
             || FAILED (frame->SetPixelFormat (&format))
             || format != (withAlpha ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat24bppBGR)
             || FAILED (frame->WritePixels ((UINT) height, stride, (UINT) pixels.size(), pixels.data()))
             || FAILED (frame->Commit())
             || FAILED (encoder->Commit()))
            return false;

        HGLOBAL global = nullptr;

        if (FAILED (GetHGlobalFromStream (memory.get(), &global)))
            return false;

        STATSTG status {};

        // The global block can be larger than what the encoder wrote, so the byte count comes from
        // the stream's reported size.
        if (FAILED (memory->Stat (&status, STATFLAG_NONAME)))
            return false;

        // The memory stays locked only while it is copied out. A failed lock or a failed write
        // returns false.
        const auto* bytes = GlobalLock (global);
        const auto written = bytes != nullptr && out.write (bytes, (size_t) status.cbSize.QuadPart);
        GlobalUnlock (global);
        return written;
    }
}

//==============================================================================
PNGImageFormat::PNGImageFormat()    {}
PNGImageFormat::~PNGImageFormat()   {}

String PNGImageFormat::getFormatName()                   { return "PNG"; }
bool PNGImageFormat::usesFileExtension (const File& f)   { return f.hasFileExtension ("png"); }

bool PNGImageFormat::canUnderstand (InputStream& in)
{
    // Checks bytes 1–3 of the PNG signature for the letters P, N and G. Byte 0 is not checked, and
    // the four bytes are consumed from the stream.
    char header[4];
    return in.read (header, 4) == 4 && header[1] == 'P' && header[2] == 'N' && header[3] == 'G';
}

Image PNGImageFormat::decodeImage (InputStream& in)                            { return WicImages::decode (in); }
// Passing −1 means the quality option is never set for PNG.
bool PNGImageFormat::writeImageToStream (const Image& image, OutputStream& out)  { return WicImages::encode (image, out, GUID_ContainerFormatPng, -1.0f); }

//==============================================================================
JPEGImageFormat::JPEGImageFormat() : quality (-1.0f) {}
JPEGImageFormat::~JPEGImageFormat() {}

void JPEGImageFormat::setQuality (float newQuality)       { quality = newQuality; }
String JPEGImageFormat::getFormatName()                   { return "JPEG"; }
bool JPEGImageFormat::usesFileExtension (const File& f)   { return f.hasFileExtension ("jpeg;jpg"); }

bool JPEGImageFormat::canUnderstand (InputStream& in)
{
    // A JPEG begins with the start-of-image marker FF D8, followed by the FF that opens the next
    // marker.
    uint8 header[3];
    return in.read (header, 3) == 3 && header[0] == 0xff && header[1] == 0xd8 && header[2] == 0xff;
}

Image JPEGImageFormat::decodeImage (InputStream& in)                            { return WicImages::decode (in); }
bool JPEGImageFormat::writeImageToStream (const Image& image, OutputStream& out)  { return WicImages::encode (image, out, GUID_ContainerFormatJpeg, quality); }

} // namespace juce

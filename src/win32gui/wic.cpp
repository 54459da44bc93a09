#include "win32gui/wic.h"

#include <wincodec.h>

#include <algorithm>
#include <limits>

#include "skin/shape.h"
#include "win32gui/handles.h"

namespace gatehouse::win32gui {

namespace {

// Whether pixels of this format can be see-through. WIC's PNG decoder hands out these formats for
// pictures with an alpha channel; a palette picture says so through its palette.
bool HasAlpha(IWICImagingFactory& factory, IWICBitmapFrameDecode& frame, const WICPixelFormatGUID& format) {
  for (const GUID& withAlpha :
       {GUID_WICPixelFormat32bppBGRA, GUID_WICPixelFormat32bppRGBA, GUID_WICPixelFormat64bppRGBA,
        GUID_WICPixelFormat64bppBGRA, GUID_WICPixelFormat32bppPBGRA, GUID_WICPixelFormat64bppPRGBA})
    if (IsEqualGUID(format, withAlpha)) return true;
  for (const GUID& indexed : {GUID_WICPixelFormat1bppIndexed, GUID_WICPixelFormat2bppIndexed,
                              GUID_WICPixelFormat4bppIndexed, GUID_WICPixelFormat8bppIndexed}) {
    if (!IsEqualGUID(format, indexed)) continue;
    TComPtr<IWICPalette> palette;
    BOOL alpha = FALSE;
    return SUCCEEDED(factory.CreatePalette(palette.Put())) && SUCCEEDED(frame.CopyPalette(palette.Get())) &&
           SUCCEEDED(palette->HasAlpha(&alpha)) && alpha;
  }
  return false;
}

TComPtr<IWICImagingFactory> Factory() {
  TComPtr<IWICImagingFactory> factory;
  Check(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                           factory.PutVoid()),
        "CoCreateInstance(WICImagingFactory)");
  return factory;
}

// Windows 10's bicubic resampling with a prefilter when shrinking; newer than the SDK headers.
constexpr auto HighQualityCubic = static_cast<WICBitmapInterpolationMode>(4);

}  // namespace

Bitmap DecodePng(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<DWORD>::max()) throw TError("Not a PNG picture");
  const TComPtr<IWICImagingFactory> factory = Factory();
  TComPtr<IWICStream> stream;
  Check(factory->CreateStream(stream.Put()), "CreateStream");
  // WIC only reads: the bytes stay the caller's and outlive the stream.
  Check(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                     static_cast<DWORD>(bytes.size())),
        "InitializeFromMemory");
  TComPtr<IWICBitmapDecoder> decoder;
  Check(factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder.Put()), "CreateDecoder");
  Check(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand), "Initialize (PNG)");
  TComPtr<IWICBitmapFrameDecode> frame;
  Check(decoder->GetFrame(0, frame.Put()), "GetFrame");
  UINT width = 0, height = 0;
  Check(frame->GetSize(&width, &height), "GetSize");
  // Far beyond any skin, and small enough that the pixel count fits everywhere it goes.
  constexpr UINT limit = 16384;
  if (width == 0 || height == 0 || width > limit || height > limit)
    throw TError("PNG picture of " + std::to_string(width) + "x" + std::to_string(height) + " pixels");
  WICPixelFormatGUID format{};
  Check(frame->GetPixelFormat(&format), "GetPixelFormat");

  TComPtr<IWICFormatConverter> converter;
  Check(factory->CreateFormatConverter(converter.Put()), "CreateFormatConverter");
  Check(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr,
                              0.0, WICBitmapPaletteTypeCustom),
        "FormatConverter::Initialize");
  // 32bppBGRA in memory is 0xAARRGGBB in a little-endian word: the skin's own layout.
  Bitmap picture = MakeBitmap(static_cast<int>(width), static_cast<int>(height), 0,
                              HasAlpha(*factory.Get(), *frame.Get(), format));
  Check(converter->CopyPixels(nullptr, width * 4, width * height * 4,
                              reinterpret_cast<BYTE*>(picture.pixels.data())),
        "CopyPixels");
  return picture;
}

Bitmap ScaledPicture(const Bitmap& picture, int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (picture.Empty() || (picture.width == width && picture.height == height)) return picture;
  const TComPtr<IWICImagingFactory> factory = Factory();
  // Resampled premultiplied, so that colours under clear pixels never bleed into their neighbours.
  Bitmap source = Premultiplied(picture);
  TComPtr<IWICBitmap> bitmap;
  Check(factory->CreateBitmapFromMemory(static_cast<UINT>(source.width), static_cast<UINT>(source.height),
                                        GUID_WICPixelFormat32bppPBGRA, static_cast<UINT>(source.width) * 4,
                                        static_cast<UINT>(source.pixels.size() * 4),
                                        reinterpret_cast<BYTE*>(source.pixels.data()), bitmap.Put()),
        "CreateBitmapFromMemory");
  TComPtr<IWICBitmapScaler> scaler;
  Check(factory->CreateBitmapScaler(scaler.Put()), "CreateBitmapScaler");
  // Systems before Windows 10 know Fant's averaging at most.
  if (FAILED(scaler->Initialize(bitmap.Get(), static_cast<UINT>(width), static_cast<UINT>(height),
                                HighQualityCubic)))
    Check(scaler->Initialize(bitmap.Get(), static_cast<UINT>(width), static_cast<UINT>(height),
                             WICBitmapInterpolationModeFant),
          "BitmapScaler::Initialize");
  TComPtr<IWICFormatConverter> converter;
  Check(factory->CreateFormatConverter(converter.Put()), "CreateFormatConverter");
  Check(converter->Initialize(scaler.Get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr,
                              0.0, WICBitmapPaletteTypeCustom),
        "FormatConverter::Initialize");
  Bitmap scaled = MakeBitmap(width, height, 0, picture.alpha);
  Check(converter->CopyPixels(nullptr, static_cast<UINT>(width) * 4,
                              static_cast<UINT>(scaled.pixels.size() * 4),
                              reinterpret_cast<BYTE*>(scaled.pixels.data())),
        "CopyPixels");
  return scaled;
}

}  // namespace gatehouse::win32gui

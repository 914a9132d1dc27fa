// The one real-window check: under an X server (xvfb-run), the window opens
// with its title, draws, presents, and its screenshot and texture hold the frame.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "node.h"
#include "render.h"
#include "state.h"
#include "desktop_view.h"

TEST(DesktopWindow, OpensDrawsPresentsAndScreenshots) {
  const surf_display_ops* ops = view_open(320, 200, "Vorpa 2");
  ASSERT_NE(ops, nullptr) << SDL_GetError();
  // Stops here under any other driver, because a pass without a real window would prove nothing.
  ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
  EXPECT_STREQ(SDL_GetWindowTitle(VIEW.window), "Vorpa 2");
  EXPECT_TRUE(SDL_GetWindowFlags(VIEW.window) & SDL_WINDOW_RESIZABLE);
  surf_config cfg{64, 0x10A3};
  ASSERT_TRUE(surf_init(ops, 320, 200, &cfg));
  surf_node_add(surf_root(), surf_rect_new(100, 50, 40, 30, 0xF800));
  surf_render();
  for (int i = 0; i < 3; i++) {
    SDL_PumpEvents();
    // The render presents nothing without damage, so each round marks the rectangle again.
    surf_node_damage(surf_root()->first);
    surf_render();
  }
  // What the renderer shows: the texture copied into the view rectangle.
  SDL_RenderClear(VIEW.renderer);
  // Drawn here and read before SDL_RenderPresent, after which the back buffer's content is
  // undefined.
  SDL_RenderCopy(VIEW.renderer, VIEW.texture, nullptr, &VIEW.view);
  uint32_t pixel = 0;
  // Framebuffer point (110, 60), inside the red rectangle, scaled into the view because the window
  // may differ in size from the framebuffer.
  SDL_Rect probe{VIEW.view.x + VIEW.view.w * 110 / 320, VIEW.view.y + VIEW.view.h * 60 / 200, 1, 1};
  ASSERT_EQ(SDL_RenderReadPixels(VIEW.renderer, &probe, SDL_PIXELFORMAT_ARGB8888, &pixel, 4), 0) << SDL_GetError();
  EXPECT_EQ(pixel & 0xFFFFFF, 0xFF0000u);
  SDL_RenderPresent(VIEW.renderer);

  std::string path = testing::TempDir() + "window_shot_" + std::to_string(getpid()) + ".ppm";
  ASSERT_TRUE(view_screenshot_ppm(path.c_str()));
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string header = "P6\n320 200\n255\n";
  ASSERT_EQ(bytes.size(), header.size() + 320 * 200 * 3);
  // The same point in the file: row 60, column 110, 3 bytes per pixel.
  EXPECT_EQ(bytes.substr(header.size() + (60 * 320 + 110) * 3, 3), std::string("\xFF\x00\x00", 3));
  // The background 0x10A3 holds red 2, green 5 and blue 3; widened to 8 bits they are 16, 20 and
  // 24, or 10 14 18 in hex.
  EXPECT_EQ(bytes.substr(header.size(), 3), std::string("\x10\x14\x18", 3));
  std::remove(path.c_str());
  surf_deinit();
  view_close();
}

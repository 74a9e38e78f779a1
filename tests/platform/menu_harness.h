// Test helper: the menu, overlay and port panel drawn into a Dear ImGui context of
// the test's own (no window), the items they report, and a simulated mouse that
// clicks and drags them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imgui.h"
#include "platform/menu.h"

struct MenuHarnessItem {
    std::string key;
    std::string value;
    ImVec2 min;
    ImVec2 max;
    ImVec2 center() const { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }
};

class MenuHarness {
public:
    // The context current before (the host layer's, when it runs) is current again
    // once the harness is gone.
    MenuHarness() : previous_(ImGui::GetCurrentContext()) {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        // Tall enough that the whole settings region shows without scrolling.
        display(1000, 12000);
        current() = this;
        g_menu_item_observer = record;
    }
    ~MenuHarness() {
        g_menu_item_observer = nullptr;
        current() = nullptr;
        ImGui::DestroyContext(context_);
        ImGui::SetCurrentContext(previous_);
    }
    MenuHarness(const MenuHarness&) = delete;
    MenuHarness& operator=(const MenuHarness&) = delete;

    void display(float width, float height) { ImGui::GetIO().DisplaySize = ImVec2(width, height); }

    // One presentation's drawing; drawn again when it changed the font scale,
    // which takes effect from the next frame on.
    void frame() {
        const float scale = ImGui::GetIO().FontGlobalScale;
        items.clear();
        ImGui::NewFrame();
        draw_menu_overlay_and_port_panel();
        ImGui::Render();
        if (ImGui::GetIO().FontGlobalScale != scale) frame();
    }

    const MenuHarnessItem* find(const std::string& key) const {
        for (const MenuHarnessItem& item : items) {
            if (item.key == key) return &item;
        }
        return nullptr;
    }
    bool has(const std::string& key) const { return find(key) != nullptr; }
    bool has_prefix(const std::string& prefix) const {
        for (const MenuHarnessItem& item : items) {
            if (item.key.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }
    std::string value(const std::string& key) const {
        const MenuHarnessItem* item = find(key);
        return item != nullptr ? item->value : "(missing)";
    }

    // Moves the mouse onto the item, presses and releases the left button.
    void click(const std::string& key) {
        frame();
        const MenuHarnessItem* item = find(key);
        if (item == nullptr) {
            ADD_FAILURE() << "nothing to click: " << key;
            return;
        }
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = item->center();
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
        frame();  // items as they are after the click
    }
    void choose(const std::string& combo, const std::string& entry) {
        click(combo);
        click(combo + ":" + entry);
    }
    // Presses the slider at its left end and drags right until its value reaches
    // `target`; returns the value it stopped at.
    int drag_slider(const std::string& key, int target) {
        frame();
        const MenuHarnessItem* item = find(key);
        if (item == nullptr) return -1;
        ImGuiIO& io = ImGui::GetIO();
        const MenuHarnessItem slider = *item;
        io.MousePos = ImVec2(slider.min.x + 1, slider.center().y);
        frame();
        io.MouseDown[0] = true;
        int reached = -1;
        for (float x = slider.min.x + 1; x < slider.max.x; x += 2) {
            io.MousePos.x = x;
            frame();
            reached = std::stoi(value(key));
            if (reached >= target) break;
        }
        io.MouseDown[0] = false;
        frame();
        frame();
        return reached;
    }

    std::vector<MenuHarnessItem> items;  // of the last drawing, in drawing order

private:
    ImGuiContext* previous_ = nullptr;
    ImGuiContext* context_ = nullptr;

    static MenuHarness*& current() {
        static MenuHarness* harness = nullptr;
        return harness;
    }
    static void record(const char* key, const char* value, float x0, float y0, float x1, float y1) {
        if (key != nullptr && current() != nullptr) {
            current()->items.push_back(MenuHarnessItem{key, value, ImVec2(x0, y0), ImVec2(x1, y1)});
        }
    }
};
